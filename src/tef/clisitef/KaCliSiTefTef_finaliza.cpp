// The end of a CliSiTef function: confirming or undoing the transaction in
// the library, the operator message of a failure, handing approved
// responses to the facade, and the two card readings.
#include <cstring>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/strings.h"
#include "tef/facade/KaCliSiTef.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora {

namespace {

// Shown after a return (field 110 sets fDevolucao in the loop) once the transaction has been
// finalised.
const char* const kSucessoDevolucao = "Transação efetuada com sucesso.\r\nFavor reter o Cupom";

// A buffer's text up to its first NUL, never beyond its size, without the
// trailing blanks.
std::string TextoBuffer(const char* buffer, size_t tamanho) {
  return TrimRight(std::string(buffer, ::strnlen(buffer, tamanho)));
}

}  // namespace

// ---- confirmation ----------------------------------------------------------------------

void TKaCliSiTefCliSiTef::FinalizarTransacao(bool Confirma, const std::string& DocumentoVinculado) {
  // Presets and the request flag are cleared before the reprint check, so even a reprint leaves no
  // presets for the next function.
  fRespostas.clear();
  fIniciouRequisicao = false;
  if (fReimpressao) return;  // a reprint leaves nothing pending in the library

  TKaCliSiTef& f = Owner();
  // Service mode ends the function through FinalizaFuncaoSiTefInterativo with empty extra
  // parameters. The other branch uses FinalizaTransacaoSiTefInterativo and lets the printing
  // handler decide.
  if (FTEFModoServico) {
    VerificaEntrada(xFinalizaFuncaoSiTefInterativo != nullptr);
    // Date and time come from two separate clock reads.
    const std::string data = FormatDateTime("yyyymmdd", Clock::Get().Now());
    const std::string hora = FormatDateTime("hhnnss", Clock::Get().Now());
    const std::string parametros;
    GravaLog(std::string("*** FinalizaFuncaoSiTefInterativo -> ") +
             (Confirma ? "Confirmação: SIM" : "Cancelamento: NÃO") + " Documento: " +
             AnsiToUtf8(DocumentoVinculado) + " Data: " + data + " Hora: " + hora + " ParamAdc: " + parametros);
    const int retorno = xFinalizaFuncaoSiTefInterativo(Confirma ? 1 : 0, DocumentoVinculado.c_str(), data.c_str(),
                                                       hora.c_str(), parametros.c_str());
    // A confirmation or undo the library refuses did not happen: never a success.
    if (retorno != 0)
      throw EKaCliSiTefErro("FinalizaFuncaoSiTefInterativo recusada pela biblioteca: " + std::to_string(retorno));
    if (fDevolucao) f.DoExibeMsg(opmOK, kSucessoDevolucao);
  } else {
    // Uses the facade's current response when it has an active TEF, and this driver's own response
    // otherwise.
    TKaCliSiTefResp& atual = f.TEF() != nullptr ? f.Resp() : Resp();
    // Nothing is sent to the library when the response has no print message or the facade already
    // counts the transaction as confirmed; Confirma then stays as given.
    if (atual.MsgImpressao() && !f.TransacaoConfirmada()) {
      int retornoImpressao = -1;
      f.BloquearMouseTeclado(false);
      if (f.OnComandaImpressao) f.OnComandaImpressao(retornoImpressao, atual, fDevolucao);
      // Outside service mode the printing outcome overrides Confirma. With no handler,
      // retornoImpressao stays -1, which is nonzero, so the transaction is confirmed; a handler
      // that sets 0 undoes it.
      if (!f.ModoServico()) Confirma = retornoImpressao != 0;
      VerificaEntrada(xFinalizaTransacaoSiTefInterativo != nullptr);
      const std::string data = FormatDateTime("yyyymmdd", Clock::Get().Now());
      const std::string hora = FormatDateTime("hhnnss", Clock::Get().Now());
      GravaLog(std::string("*** FinalizaTransacaoSiTefInterativo -> ") +
               (Confirma ? "Confirmação: SIM" : "Cancelamento: NÃO") + " Documento: " +
               AnsiToUtf8(DocumentoVinculado) + " Data: " + data + " Hora: " + hora);
      // The library's result is not checked here, unlike in the service branch.
      xFinalizaTransacaoSiTefInterativo(Confirma ? 1 : 0, DocumentoVinculado.c_str(), data.c_str(), hora.c_str());
      if (fDevolucao) ExibirCaixaModal(kSucessoDevolucao);
    }
  }

  // Runs in both modes, after the printing outcome may have changed Confirma; the document is
  // logged as given.
  if (!Confirma) {
    f.DoExibeMsg(opmOK, "Transação \"TEF\" não efetuada.");
    GravaLogAnsi(DocumentoVinculado);
  }
}

void TKaCliSiTefCliSiTef::CNF(const std::string&, const std::string&, const std::string&,
                              const std::string& DocumentoVinculado) {
  // Outside service mode CNF sends nothing to the library.
  if (FTEFModoServico) FinalizarTransacao(true, DocumentoVinculado);
}

void TKaCliSiTefCliSiTef::NCN(const std::string&, const std::string&, const std::string&, Currency,
                              const std::string& DocumentoVinculado) {
  // An undo goes through FinalizarTransacao in either mode.
  FinalizarTransacao(false, DocumentoVinculado);
}

// ---- failures --------------------------------------------------------------------------

void TKaCliSiTefCliSiTef::AvaliaErro(int STS) {
  // Example: STS -7 gives the off-line message ending "(-7)", while STS 5 gives "Negada pelo
  // autorizador (5)". STS 0 also falls to the refusal text.
  std::string mensagem;
  switch (STS) {
    case -1: mensagem = "Módulo não inicializado"; break;
    case -2: mensagem = "Operação cancelada pelo operador"; break;
    case -3: mensagem = "Fornecida uma modalidade inválida"; break;
    case -4: mensagem = "Falta de memória para rodar a função"; break;
    case -5:
      mensagem = "Não foi possivel realizar a conexão com o servidor SiTef\r\nPor favor tente mais tarde...";
      break;
    case -6: mensagem = "Operação cancelada pelo usuário"; break;
    default:
      mensagem = STS < 0 ? "Operadora do cartão de crédito off-line (" + std::to_string(STS) + ")"
                         : "Negada pelo autorizador (" + std::to_string(STS) + ")";
      break;
  }
  // The code is kept for later reads, and the message is raised through the facade as opmExcept.
  fUltimoSTS = STS;
  GravaLog("AvaliaErro: STS " + std::to_string(STS));
  Owner().DoExibeMsg(opmExcept, mensagem);
}

void TKaCliSiTefCliSiTef::VerificaRequisicaoIniciada() {
  // Thrown when no function has started since FinalizarTransacao last cleared the flag.
  if (!fIniciouRequisicao) throw EKaCliSiTefErro("Nenhuma Requisição Iniciada");
}

// ---- approved responses ------------------------------------------------------------------

void TKaCliSiTefCliSiTef::ProcessarResposta() {
  TKaCliSiTef& f = Owner();
  GravaLogAnsi(Utf8ToAnsi(Name()) + " ProcessarResposta: " + Req().Header());
  // The state becomes processing even when there is no receipt to handle.
  f.SetEstadoResp(respProcessando);
  // A response with no receipt lines is neither queued nor printed.
  if (Resp().QtdLinhasComprovante() <= 0) return;

  TKaCliSiTefRespostasPendentes& pendentes = f.RespostasPendentes();
  try {
    auto copia = std::make_unique<TKaCliSiTefRespCliSiTef>();
    copia->Assign(Resp());
    // The queue gets a copy, so the next function can clear the driver's own response without
    // touching it.
    pendentes.Add(std::move(copia));
    ImprimirRelatorio();
    if (f.OnDepoisConfirmarTransacoes) f.OnDepoisConfirmarTransacoes(pendentes);
  } catch (...) {
    pendentes.Clear();
    throw;
  }
  pendentes.Clear();
}

bool TKaCliSiTefCliSiTef::ProcessarRespostaPagamento(const std::string& IndiceFPG_ECF, Currency Valor) {
  TKaCliSiTef& f = Owner();
  GravaLog("ProcessarRespostaPagamento ...");
  // Set on the driver's response before the copy, so the queued copy carries the payment index.
  Resp().SetIndiceFPG_ECF(IndiceFPG_ECF);

  TKaCliSiTefRespostasPendentes& pendentes = f.RespostasPendentes();
  auto copia = std::make_unique<TKaCliSiTefRespCliSiTef>();
  copia->Assign(Resp());
  TKaCliSiTefResp* nova = copia.get();
  pendentes.Add(std::move(copia));
  GravaLog("ProcessarRespostaPagamento: RespostasPendentes (" + std::to_string(pendentes.Count()) + ")");

  // In service mode the payment is not registered on the fiscal printer here, and the method
  // returns at once.
  if (f.ModoServico()) {
    // The host's handler owns what happens next (confirmation, the list).
    if (pendentes.Count() > 0 && f.OnDepoisConfirmarTransacoes) f.OnDepoisConfirmarTransacoes(pendentes);
    return true;
  }

  std::string backup;
  CopiarResposta(backup);
  if (f.AutoEfetuarPagamento()) {
    bool registrado = false;
    try {
      // Retries the printer payment while the operator answers Yes. A No cancels the coupon and
      // leaves the loop with nothing registered.
      for (;;) {
        try {
          f.ECFPagamento(IndiceFPG_ECF, Valor.ToDouble());
          // R2 keeps the balance at two decimals after each subtraction.
          pendentes.SaldoAPagar = R2(pendentes.SaldoAPagar - Valor);
          nova->SetOrdemPagamento(pendentes.Count() + 1);
          registrado = true;
          break;
        } catch (const EKaCliSiTefECF&) {
          if (f.DoExibeMsg(opmYesNo, "Impressora não responde\r\nDeseja imprimir novamente ?") == mrYes) continue;
          try {
            f.ComandarECF(opeCancelaCupom);
          } catch (...) {
            // The coupon may already be gone; the payment is undone below.
          }
          break;
        }
      }
    } catch (...) {
      if (!f.ModoServico()) f.CancelarTransacoesPendentes();
      throw;
    }
    // When the operator gave up, the pending transactions are cancelled and the method still
    // returns true.
    if (!registrado && !f.ModoServico()) f.CancelarTransacoesPendentes();
  }

  // Closes the sale when nothing remains to pay and auto-finalisation is on, whether or not the
  // payment was registered automatically.
  if (pendentes.SaldoRestante() <= Currency() && f.AutoFinalizarCupom()) {
    GravaLog("AutoFinalizarCupom ...");
    f.FecharVenda();
  }
  return true;
}

// ---- card reading --------------------------------------------------------------------------

int TKaCliSiTefCliSiTef::LerCartaoSeguro() {
  TKaCliSiTef& f = Owner();
  // The same prompt goes to the operator and the customer displays.
  f.DoExibeMsg(opmExibirMsgOperador, "Passe o cartão");
  f.DoExibeMsg(opmExibirMsgCliente, "Passe o cartão");

  VerificaEntrada(xLeCartaoDiretoEx != nullptr);
  char buffer1[clisitef::kLeCartaoDiretoBuffer1] = {};
  char identificacao[clisitef::kLeCartaoDiretoBuffer2] = {};
  char adicional[clisitef::kLeCartaoDiretoBuffer3] = {};
  // Reads through the LeCartaoDiretoEx entry with both trailing arguments 0; the first buffer's
  // content is not used.
  const int resultado = xLeCartaoDiretoEx(buffer1, identificacao, adicional, 0, 0);

  const std::string id = TextoBuffer(identificacao, sizeof identificacao);
  const std::string extra = TextoBuffer(adicional, sizeof adicional);
  // Example: id "123" with extra "ABC" gives "123\r ( ABC )"; with no extra text, just "123".
  f.SetIDAmigo(extra.empty() ? AnsiToUtf8(id) : AnsiToUtf8(id + "\r" + " ( " + extra + " )"));

  f.DoExibeMsg(opmExibirMsgOperador, "");
  f.DoExibeMsg(opmExibirMsgCliente, "");
  // The PIN pad returns to its idle message whether or not the read succeeded.
  DefineMensagemPermanentePinPad("** BOA VIAGEM **");
  return resultado;
}

int TKaCliSiTefCliSiTef::LerTrilha3(std::string& AResposta) {
  (void)AResposta;
  DefineMensagemPermanentePinPad("ID Amigo");
  VerificaEntrada(xLeTrilha3 != nullptr);
  unsigned char scratch[clisitef::kLeTrilha3ScratchSize] = {};
  // The scratch buffer's contents are discarded; only the result code matters.
  const int resultado = xLeTrilha3(scratch);
  // When the library asks to continue, the command loop runs with LerIDAmigo set and "0" as the
  // card number, so field 512 is answered "0" and the ID arrives in the facade's IDAmigo.
  if (resultado == clisitef::kResultContinue) ContinuarFuncaoInterativa(true, "0", "", "", "");
  DefineMensagemPermanentePinPad("** BOA VIAGEM **");
  return resultado;
}

}  // namespace lumora
