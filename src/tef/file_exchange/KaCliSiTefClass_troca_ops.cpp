// File-exchange mode of the TEF component (operations file): the TEF operations and what
// happens with their responses (receipts, pending payments, sale closing).
// Runs on the thread that drives the facade.
#include "platform/codepage.h"
#include "tef/facade/KaCliSiTef.h"
#include "tef/file_exchange/KaCliSiTefClass_troca.h"

namespace lumora {

namespace {

bool Branco(char c) { return c == ' ' || c == '\0'; }

// Removes the responses a step added to the pending list, keeping those that
// were there before (the payments of the sale still waiting for
// confirmation).
void RemoverAcrescentadas(TKaCliSiTefRespostasPendentes& pendentes, int antes) {
  for (int i = pendentes.Count() - 1; i >= antes && i >= 0; --i) pendentes.Delete(i);
}

// Reads, processes and finishes the response of an operation with a result
// (ADM, CNC); the response file is deleted also when a step fails.
bool ConcluirOperacao(TKaCliSiTefClass& d) {
  bool aprovada = false;
  try {
    d.LerRespostaRequisicao();
    aprovada = d.Resp().TransacaoAprovada();
    d.ProcessarResposta();
  } catch (...) {
    try {
      d.FinalizarResposta(true);
    } catch (const std::exception& e) {
      d.GravaLog(d.Name() + " FinalizarResposta: Erro: " + e.what());
    }
    throw;
  }
  d.FinalizarResposta(true);
  return aprovada;
}

}  // namespace

// ---- responses -----------------------------------------------------------------------------

void TKaCliSiTefClassTroca::ProcessarResposta() {
  VerificaRequisicaoIniciada();
  GravaLogAnsi(Utf8ToAnsi(fName) + " ProcessarResposta: " + fpReq->Header());
  TKaCliSiTef& f = *fOwner;
  f.SetEstadoResp(respProcessando);

  if (fpResp->QtdLinhasComprovante() > 0) {
    TKaCliSiTefRespostasPendentes& pendentes = f.RespostasPendentes();
    const int antes = pendentes.Count();
    auto copia = std::make_unique<TKaCliSiTefRespTXT>();
    copia->Assign(*fpResp);
    pendentes.Add(std::move(copia));
    try {
      ImprimirRelatorio();
      if (f.OnDepoisConfirmarTransacoes) f.OnDepoisConfirmarTransacoes(pendentes);
    } catch (...) {
      RemoverAcrescentadas(pendentes, antes);
      throw;
    }
    RemoverAcrescentadas(pendentes, antes);
  } else if (!fpResp->TextoEspecialOperador().empty()) {
    f.DoExibeMsg(opmOK, AnsiToUtf8(fpResp->TextoEspecialOperador()));
  }
}

bool TKaCliSiTefClassTroca::ProcessarRespostaPagamento(const std::string& IndiceFPG_ECF, Currency Valor) {
  TKaCliSiTef& f = *fOwner;
  LerRespostaRequisicao();
  GravaLogAnsi(Utf8ToAnsi(fName) + " ProcessarRespostaPagamento: " + fpResp->Header() + " - " +
               std::to_string(fpResp->ID()) + " Indice: " + IndiceFPG_ECF + " Valor:" +
               Utf8ToAnsi(FormatCurrency(Valor)));
  const bool aprovada = fpResp->TransacaoAprovada();
  TKaCliSiTefRespostasPendentes& pendentes = f.RespostasPendentes();
  const Currency saldo = pendentes.SaldoRestante();

  if (!aprovada) {
    ProcessarResposta();
    FinalizarResposta(true);
    if (Valor >= saldo && pendentes.Count() > 0 &&
        f.DoExibeMsg(opmYesNo, "Gostaria de continuar a transação com outra(s) forma(s) de pagamento ?") != mrYes) {
      try {
        f.ComandarECF(opeCancelaCupom);
      } catch (const EKaCliSiTefECF& e) {
        // The earlier payments are undone all the same.
        GravaLog(fName + " ProcessarRespostaPagamento: " + e.what());
      }
      if (!f.ModoServico()) f.CancelarTransacoesPendentes();
    }
    return false;
  }

  fpResp->SetIndiceFPG_ECF(IndiceFPG_ECF);
  std::string backup;
  CopiarResposta(backup);
  auto copia = std::make_unique<TKaCliSiTefRespTXT>();
  copia->Assign(*fpResp);
  copia->SetArqRespPendente(fArqResp);
  TKaCliSiTefResp* nova = copia.get();
  pendentes.Add(std::move(copia));

  bool pago = true;
  if (f.AutoEfetuarPagamento()) {
    pago = false;
    try {
      while (!pago) {
        f.BloquearMouseTeclado(true);
        try {
          f.ECFPagamento(AnsiToUtf8(IndiceFPG_ECF), Valor.ToDouble());
          pendentes.SaldoAPagar = R2(pendentes.SaldoAPagar - Valor);
          nova->SetOrdemPagamento(nova->Header() == "CHQ" && f.CHQEmGerencial() ? 999 : pendentes.Count() + 1);
          pago = true;
          f.BloquearMouseTeclado(false);
        } catch (const EKaCliSiTefECF&) {
          f.BloquearMouseTeclado(false);
          if (f.DoExibeMsg(opmYesNo, "Impressora não responde\r\nDeseja imprimir novamente ?") == mrYes) continue;
          try {
            f.ComandarECF(opeCancelaCupom);
          } catch (...) {
            // The receipt may be gone already; the payment is undone below.
          }
          break;
        }
      }
    } catch (...) {
      // An approved payment that never reached the printer must not stay
      // behind to be confirmed at the next start.
      if (!f.ModoServico()) f.CancelarTransacoesPendentes();
      throw;
    }
    if (!pago && !f.ModoServico()) f.CancelarTransacoesPendentes();
  }
  // A payment that could not be registered on the printer is not a payment
  // of the sale (outside service mode it was undone just above).
  if (!pago) return false;

  FinalizarResposta(false);  // the response file stays until the confirmation
  if (f.AutoFinalizarCupom() && pendentes.SaldoRestante() <= Currency()) {
    f.FinalizarCupom(false);
    f.ImprimirTransacoesPendentes();
  }
  return true;
}

// ---- operations ------------------------------------------------------------------------------

void TKaCliSiTefClassTroca::ATV() {
  IniciarRequisicao("ATV", 0);
  FinalizarRequisicao();
}

bool TKaCliSiTefClassTroca::ADM() {
  IniciarRequisicao("ADM", 0);
  GravarIdentificacaoAutomacao();
  FinalizarRequisicao();
  return ConcluirOperacao(*this);
}

bool TKaCliSiTefClassTroca::CRT(Currency Valor, const std::string& IndiceFPG_ECF, const std::string&, const std::string&,
                           const std::string&, const std::string&, const std::string& DocumentoVinculado,
                           int Moeda) {
  // The card fields typed at the point of sale are not part of the file
  // protocol: the manager reads the card itself.
  VerificaValorPagamento(Valor);
  IniciarRequisicao("CRT", 0);
  fpReq->SetDocumentoVinculado(DocumentoVinculado);
  fpReq->SetValorTotal(Valor);
  fpReq->SetMoeda(Moeda);
  GravarIdentificacaoAutomacao();
  FinalizarRequisicao();
  return ProcessarRespostaPagamento(IndiceFPG_ECF, Valor);
}

bool TKaCliSiTefClassTroca::CHQ(Currency Valor, const std::string& IndiceFPG_ECF, const std::string& DocumentoVinculado,
                           const std::string& CMC7, char TipoPessoa, const std::string& DocumentoPessoa,
                           TDateTime DataCheque, const std::string& Banco, const std::string& Agencia,
                           const std::string& AgenciaDC, const std::string& Conta, const std::string& ContaDC,
                           const std::string& Cheque, const std::string& ChequeDC, const std::string&) {
  VerificaValorPagamento(Valor);
  IniciarRequisicao("CHQ", 0);
  TKaCliSiTefReq& r = *fpReq;
  r.SetDocumentoVinculado(DocumentoVinculado);
  r.SetValorTotal(Valor);
  r.SetCMC7(CMC7);
  if (!Branco(TipoPessoa)) r.SetTipoPessoa(TipoPessoa);
  r.SetDocumentoPessoa(DocumentoPessoa);
  r.SetDataCheque(DataCheque);
  r.SetBanco(Banco);
  r.SetAgencia(Agencia);
  r.SetAgenciaDC(AgenciaDC);
  r.SetConta(Conta);
  r.SetContaDC(ContaDC);
  r.SetCheque(Cheque);
  r.SetChequeDC(ChequeDC);
  r.SetMoeda(0);
  GravarIdentificacaoAutomacao();
  FinalizarRequisicao();

  LerRespostaRequisicao();
  // A consulted cheque without a receipt shows the manager's text first.
  if (fpResp->QtdLinhasComprovante() < 1 && fpResp->StatusTransacao() == "0") {
    try {
      ProcessarResposta();
    } catch (...) {
      ProcessarRespostaPagamento(IndiceFPG_ECF, Valor);
      throw;
    }
  }
  return ProcessarRespostaPagamento(IndiceFPG_ECF, Valor);
}

bool TKaCliSiTefClassTroca::CNC() {
  // The request starts by clearing the response: keep what it cancels.
  TKaCliSiTefRespTXT origem;
  origem.Assign(*fpResp);
  IniciarRequisicao("CNC", 0);
  TKaCliSiTefReq& r = *fpReq;
  r.SetDocumentoVinculado(origem.DocumentoVinculado());
  r.SetValorTotal(origem.ValorTotal());
  r.SetCMC7(origem.CMC7());
  if (!Branco(origem.TipoPessoa())) r.SetTipoPessoa(origem.TipoPessoa());
  r.SetDocumentoPessoa(origem.DocumentoPessoa());
  r.SetDataCheque(origem.DataCheque());
  r.SetRede(origem.Rede());
  r.SetNSU(origem.NSU());
  r.SetDataHoraTransacaoComprovante(origem.DataHoraTransacaoComprovante());
  r.SetBanco(origem.Banco());
  r.SetAgencia(origem.Agencia());
  r.SetAgenciaDC(origem.AgenciaDC());
  r.SetConta(origem.Conta());
  r.SetContaDC(origem.ContaDC());
  r.SetCheque(origem.Cheque());
  r.SetChequeDC(origem.ChequeDC());
  r.SetMoeda(origem.Moeda());
  GravarIdentificacaoAutomacao();
  FinalizarRequisicao();
  return ConcluirOperacao(*this);
}

// The forms with arguments copy them first: the forms without arguments
// pass the fields of the response, which the start of the request clears.

bool TKaCliSiTefClassTroca::CNC(const std::string& Rede, const std::string& NSU, TDateTime DataHoraTransacao,
                           Currency Valor) {
  const std::string rede = Rede, nsu = NSU;
  IniciarRequisicao("CNC", 0);
  TKaCliSiTefReq& r = *fpReq;
  r.SetValorTotal(Valor);
  r.SetRede(rede);
  r.SetNSU(nsu);
  r.SetDataHoraTransacaoComprovante(DataHoraTransacao);
  GravarIdentificacaoAutomacao();
  FinalizarRequisicao();
  return ConcluirOperacao(*this);
}

void TKaCliSiTefClassTroca::CNF(const std::string& Rede, const std::string& NSU, const std::string& Finalizacao,
                           const std::string& DocumentoVinculado) {
  const std::string rede = Rede, nsu = NSU, finalizacao = Finalizacao, documento = DocumentoVinculado;
  IniciarRequisicao("CNF", 0);
  TKaCliSiTefReq& r = *fpReq;
  r.SetDocumentoVinculado(documento);
  r.SetRede(rede);
  r.SetNSU(nsu);
  r.SetFinalizacao(finalizacao);
  FinalizarRequisicao();
}

void TKaCliSiTefClassTroca::NCN(const std::string& Rede, const std::string& NSU, const std::string& Finalizacao,
                           Currency Valor, const std::string& DocumentoVinculado) {
  const std::string rede = Rede, nsu = NSU, finalizacao = Finalizacao, documento = DocumentoVinculado;
  IniciarRequisicao("NCN", 0);
  TKaCliSiTefReq& r = *fpReq;
  r.SetDocumentoVinculado(documento);
  r.SetRede(rede);
  r.SetNSU(nsu);
  r.SetFinalizacao(finalizacao);
  FinalizarRequisicao();

  if (fpTipo == gpTefAuttar) return;
  std::string detalhes;
  if (!rede.empty()) detalhes += "Rede: " + AnsiToUtf8(rede) + "\r\n";
  if (!nsu.empty()) detalhes += "NSU: " + AnsiToUtf8(nsu) + "\r\n";
  if (Valor != Currency()) detalhes += "Valor: " + FormatCurrency(Valor);
  fOwner->DoExibeMsg(opmOK, "Última Transação TEF foi cancelada" + (detalhes.empty() ? "" : "\r\n\r\n" + detalhes));
}

}  // namespace lumora
