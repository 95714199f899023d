// The TEF operations of the CliSiTef driver: each writes its preset answers,
// starts its library function, runs the command loop and hands the outcome
// to the finalisation (approved response or failure message).
#include "platform/clock.h"
#include "platform/strings.h"
#include "tef/facade/KaCliSiTef.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora {

namespace {

// Trimmed digits, left-filled with "0" up to the length or cut to it.
std::string Preencher(const std::string& valor, size_t tamanho) {
  // Keeps only the digits of the trimmed value, then pads on the left or keeps the leftmost
  // digits. Example: " 12-3 " with length 4 becomes "0123"; with length 2 it becomes "12".
  std::string d = SomenteNumeros(Trim(valor));
  if (d.size() < tamanho) return std::string(tamanho - d.size(), '0') + d;
  return d.substr(0, tamanho);
}

// The document the operations without one pass; the start replaces it by
// the request number anyway.
std::string HoraComoDocumento() { return FormatDateTime("hhnnss", Clock::Get().Now()); }

}  // namespace

int TKaCliSiTefCliSiTef::Executar(int Modalidade, const std::string& Header, Currency Valor,
                                  const std::string& Documento, const std::string& Restricoes,
                                  const std::string& NumeroCartao, const std::string& DataVencimento,
                                  const std::string& CVV, const std::string& QtdParcela) {
  // Reset before every operation, so fUltimoSTS carries nothing over from a previous operation.
  fUltimoSTS = 0;
  // Only kResultContinue (10000) runs the command loop. Any other start result, 0 included, is
  // returned as it is. The card fields reach only the loop, never the start.
  int resultado = IniciarFuncaoInterativa(Modalidade, Header, Valor, Documento, Restricoes);
  if (resultado == clisitef::kResultContinue)
    resultado = ContinuarFuncaoInterativa(false, NumeroCartao, DataVencimento, CVV, QtdParcela);
  return resultado;
}

void TKaCliSiTefCliSiTef::ATV() {
  // ATV sends an empty amount and the current time as its document. It reports nothing to the
  // caller: the outcome goes either to ProcessarResposta or to AvaliaErro.
  const int r = Executar(fOperacaoATV, "ATV", Currency(), HoraComoDocumento(), "", "0", "", "", "");
  if (r == 0) ProcessarResposta();
  else AvaliaErro(r);
}

bool TKaCliSiTefCliSiTef::ADM() {
  const int r = Executar(fOperacaoADM, "ADM", Currency(), HoraComoDocumento(), fRestricoes, "0", "", "", "");
  if (r == 0) ProcessarResposta();
  else AvaliaErro(r);
  return r == 0;
}

bool TKaCliSiTefCliSiTef::CRT(Currency Valor, const std::string& IndiceFPG_ECF, const std::string& NumeroCartao,
                              const std::string& DataVencimento, const std::string& CVV,
                              const std::string& QtdParcela, const std::string& DocumentoVinculado, int Moeda) {
  (void)Moeda;
  VerificaValorPagamento(Valor);
  // Only when the configured CRT function code is 201 are answers 146 and 147 preset, and both get
  // the same formatted amount.
  if (fOperacaoCRT == 201) {
    SetResposta(146, FormatCurrency(Valor));
    SetResposta(147, FormatCurrency(Valor));
  }
  // An empty fRestricoes falls back to "[10];". A configured value replaces this default entirely
  // rather than being added to it.
  const std::string restricoes = fRestricoes.empty() ? "[10];" : fRestricoes;
  const int r = Executar(fOperacaoCRT, "CRT", Valor, DocumentoVinculado, restricoes, NumeroCartao, DataVencimento,
                         CVV, QtdParcela);
  GravaLog(std::string("CRT -> Result: ") + (r == 0 ? "-1" : "0"));
  if (r == 0) ProcessarRespostaPagamento(IndiceFPG_ECF, Valor);
  else AvaliaErro(r);
  return r == 0;
}

bool TKaCliSiTefCliSiTef::CHQ(Currency Valor, const std::string& IndiceFPG_ECF,
                              const std::string& DocumentoVinculado, const std::string& CMC7, char TipoPessoa,
                              const std::string& DocumentoPessoa, TDateTime DataCheque, const std::string& Banco,
                              const std::string& Agencia, const std::string& AgenciaDC, const std::string& Conta,
                              const std::string& ContaDC, const std::string& Cheque, const std::string& ChequeDC,
                              const std::string& Compensacao) {
  VerificaValorPagamento(Valor);
  // Only 'J' gives "1". Any other character, 'F' included, gives "0".
  SetResposta(501, TipoPessoa == 'J' ? "1" : "0");
  if (!DocumentoPessoa.empty()) SetResposta(502, SomenteNumeros(Trim(DocumentoPessoa)));
  // A zero DataCheque stands for no date, so answer 506 is left unset.
  if (DataCheque != 0) SetResposta(506, FormatDateTime("ddmmyyyy", DataCheque));
  // A CMC7 is sent as "1:" plus the text as given. Without one, "0:" is followed by 30 fixed-width
  // digits: 3+3+4+1+10+1+6+1. For example, Banco "1" becomes "001", and an Agencia of more than 4
  // digits is cut to its first 4.
  if (!CMC7.empty()) {
    SetResposta(517, "1:" + CMC7);
  } else {
    SetResposta(517, "0:" + Preencher(Compensacao, 3) + Preencher(Banco, 3) + Preencher(Agencia, 4) +
                         Preencher(AgenciaDC, 1) + Preencher(Conta, 10) + Preencher(ContaDC, 1) +
                         Preencher(Cheque, 6) + Preencher(ChequeDC, 1));
  }
  const std::string restricoes = fRestricoes.empty() ? "[15;25]" : fRestricoes;
  const int r =
      Executar(fOperacaoCHQ, "CHQ", Valor, DocumentoVinculado, restricoes, "0", "", "", "");
  if (r == 0) ProcessarRespostaPagamento(IndiceFPG_ECF, Valor);
  else AvaliaErro(r);
  return r == 0;
}

bool TKaCliSiTefCliSiTef::CNC(const std::string& Rede, const std::string& NSU, TDateTime DataHoraTransacao,
                              Currency Valor) {
  (void)Rede;
  // The amount (twice), the original transaction date and its NSU are preset as answers before the
  // start. The start itself gets an empty amount, and Rede is not used.
  SetResposta(146, FormatCurrency(Valor));
  SetResposta(147, FormatCurrency(Valor));
  SetResposta(515, FormatDateTime("ddmmyyyy", DataHoraTransacao));
  SetResposta(516, NSU);
  const int r = Executar(fOperacaoCNC, "CNC", Currency(), HoraComoDocumento(), "", "0", "", "", "");
  if (r == 0) ProcessarResposta();
  else AvaliaErro(r);
  return r == 0;
}

}  // namespace lumora
