// File-exchange mode of the TEF component (exchange file): the exchange itself.
//
// The application writes a request file, the TEF manager program answers
// with a status file that acknowledges it and, for operations with a result,
// with a response file. Everything runs on the thread that drives the facade;
// the waits sleep in slices of the facade's EsperaSleep through its Esperar
// (which tests replace) and let the host interrupt them or serve its user
// interface through OnAguardaResp.
#include <cstdio>
#include <system_error>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "tef/base/card_mask.h"
#include "tef/facade/KaCliSiTef.h"
#include "tef/file_exchange/KaCliSiTefClass_troca.h"

namespace lumora {

namespace {

int64_t AgoraMs() { return Clock::Get().MonotonicMs(); }

// A failed write of an exchange file is a file error of the component.
void GravarTroca(const TKaCliSiTefArquivo& arquivo, const std::string& nome, bool flush) {
  try {
    arquivo.GravarArquivo(nome, flush);
  } catch (const EKaCliSiTefErro&) {
    throw;
  } catch (const std::exception& e) {
    throw EKaCliSiTefArquivo(e.what());
  }
}

// Deletion whose failure does not matter.
void Remover(const std::string& nome) {
  if (!nome.empty()) std::remove(nome.c_str());
}

}  // namespace

// ---- configuration ----------------------------------------------------------------------

std::string TKaCliSiTefClassTroca::PastaTrocaPadrao(const std::string& nome) {
  return ExeDir() + "TEF/troca/" + nome + "/";
}

void TKaCliSiTefClassTroca::ConfigurarTrocaArquivos(TKaCliSiTefTipo tipo, const std::string& nome,
                                               const std::string& Pasta, const std::string& GPExe) {
  if (tipo == gpCliSiTef) throw EKaCliSiTefErro("O CliSiTef não usa troca de arquivos");
  SetTipo(tipo);
  SetName(nome);
  SubstituirResp(std::make_unique<TKaCliSiTefRespTXT>());
  const std::string pasta = IncludeTrailingPathDelimiter(Trim(Pasta).empty() ? PastaTrocaPadrao(nome) : Trim(Pasta));
  SetArqTmp(pasta + "req/" + nome + ".tmp");
  SetArqReq(pasta + "req/" + nome + ".001");
  SetArqSTS(pasta + "resp/" + nome + ".sts");
  SetArqResp(pasta + "resp/" + nome + ".001");
  SetGPExeName(GPExe);
}

void TKaCliSiTefClassTroca::CriarPastasTroca() const {
  for (const std::string* arq : {&fArqTmp, &fArqReq, &fArqSTS, &fArqResp}) {
    if (arq->empty()) continue;
    const std::string pasta = ExtractFilePath(*arq);
    if (!pasta.empty() && !DirectoryExists(pasta)) ForceDirectories(pasta);
  }
}

// ---- request -----------------------------------------------------------------------------

void TKaCliSiTefClassTroca::IniciarRequisicao(const std::string& Header, int ID) {
  if (fpAguardandoResposta) throw std::runtime_error("Requisição anterior não concluida");
  GravaLogAnsi(Utf8ToAnsi(fName) + " IniciarRequisicao: " + Header);
  VerificaInicializado();
  if ((Header == "CRT" || Header == "CHQ") && fOwner->MultiplosCartoes()) ConfirmarTransacoesAnteriores();
  if (Header != "ATV") VerificaAtivo();

  fOwner->SetEstadoReq(reqIniciando);
  fpReq->Clear();
  fpResp->Clear();
  ApagarArquivo(fArqTmp);
  ApagarArquivo(fArqReq);
  ApagarArquivo(fArqResp);
  ApagarArquivo(fArqSTS);

  const int id = ID > 0 ? ID : fpIDSeq + 1;
  fpIDSeq = id;
  fpReq->SetHeader(Header);
  fpReq->SetID(id);
  GravarTroca(fpReq->Conteudo(), fArqTmp, false);
}

void TKaCliSiTefClassTroca::GravarIdentificacaoAutomacao() {
  TKaCliSiTefIdentificacao& ident = fOwner->Identificacao();
  const std::string aplicacao = Trim(ident.NomeAplicacao() + " " + ident.VersaoAplicacao());
  bool gravou = false;
  if (!aplicacao.empty()) {
    fpReq->GravaInformacao(701, 0, Utf8ToAnsi(aplicacao));
    gravou = true;
  }
  if (!ident.RazaoSocial().empty()) {
    fpReq->GravaInformacao(716, 0, Utf8ToAnsi(ident.RazaoSocial()));
    gravou = true;
  }
  if (gravou)
    fpReq->GravaInformacao(706, 0, fOwner->OnComandaECFSubtotaliza && !fOwner->AutoEfetuarPagamento() ? "3" : "1");
}

// Waits for the status file: at most EsperaSTS seconds, or until the host
// interrupts. True when the file is there.
bool TKaCliSiTefClassTroca::EsperarArquivoSTS() {
  const int64_t prazo = AgoraMs() + static_cast<int64_t>(fEsperaSTS) * 1000;
  bool interromper = false;
  for (;;) {
    fOwner->Esperar(fOwner->EsperaSleep());
    const int64_t agora = AgoraMs();
    if (fOwner->OnAguardaResp) fOwner->OnAguardaResp(fArqSTS, static_cast<int>((prazo - agora) / 1000), interromper);
    if (FileExists(fArqSTS)) return true;
    if (AgoraMs() > prazo || interromper) return false;
  }
}

// Waits for the response file without a time limit of its own: it ends with
// the file or when the host interrupts through OnAguardaResp (Interrompido).
bool TKaCliSiTefClassTroca::EsperarArquivoResposta(bool& Interrompido) {
  const int64_t inicio = AgoraMs();
  Interrompido = false;
  for (;;) {
    fOwner->Esperar(fOwner->EsperaSleep());
    if (fOwner->OnAguardaResp)
      fOwner->OnAguardaResp(fArqResp, static_cast<int>((AgoraMs() - inicio) / 1000), Interrompido);
    if (FileExists(fArqResp)) return true;
    if (Interrompido) return false;
  }
}

void TKaCliSiTefClassTroca::FinalizarEspera(const std::string& arquivo) {
  fpAguardandoResposta = false;
  bool interromper = false;
  if (fOwner->OnAguardaResp) fOwner->OnAguardaResp(arquivo, -1, interromper);
}

void TKaCliSiTefClassTroca::FinalizarRequisicao() {
  VerificaRequisicaoIniciada();
  const std::string cabecalho = Utf8ToAnsi(fName) + " FinalizarRequisicao: " + fpReq->Header();
  fOwner->SetEstadoReq(reqCriandoArquivo);
  if (fOwner->OnAntesFinalizarRequisicao) fOwner->OnAntesFinalizarRequisicao(*fpReq);

  GravaLogAnsi(cabecalho + ", Fechando arquivo: " + Utf8ToAnsi(fArqTmp));
  fpReq->GravaInformacao(999, 999, "0");
  GravarTroca(fpReq->Conteudo(), fArqTmp, true);

  GravaLogAnsi(cabecalho + ", Renomeando: " + Utf8ToAnsi(fArqTmp) + " para: " + Utf8ToAnsi(fArqReq));
  if (fArqTmp.empty() || fArqReq.empty() || std::rename(fArqTmp.c_str(), fArqReq.c_str()) != 0)
    throw EKaCliSiTefArquivo("Erro ao Renomear:\r\n" + fArqTmp + "para:" + "\r\n" + fArqReq);

  fOwner->SetEstadoReq(reqAguardandoResposta);
  fpAguardandoResposta = true;
  GravaLogAnsi(cabecalho + ", Aguardando: " + Utf8ToAnsi(fArqSTS));
  bool recebido = false;
  try {
    recebido = EsperarArquivoSTS();
  } catch (...) {
    FinalizarEspera(fArqSTS);
    throw;
  }
  GravaLogAnsi(cabecalho + ", Fim da Espera de: " + Utf8ToAnsi(fArqSTS) + " " + (recebido ? "Recebido" : "N\xE3o recebido"));
  FinalizarEspera(fArqSTS);

  if (!FileExists(fArqSTS)) {
    // The manager never acknowledged the request: take it back, so that a
    // manager starting later does not run an operation the application has
    // already given up on.
    Remover(fArqReq);
    Remover(fArqTmp);
    throw EKaCliSiTefGPNaoResponde("O gerenciador padrão " + fName + " não está ativo !");
  }

  fOwner->SetEstadoReq(reqConferindoResposta);
  GravaLogAnsi(cabecalho + ", Verificando conteudo de: " + Utf8ToAnsi(fArqSTS));
  fpResp->LeArquivo(fArqSTS);
  Remover(fArqTmp);
  Remover(fArqSTS);

  if (!RespostaValida()) {
    Remover(fArqResp);
    fpReq->Clear();
    fpResp->Clear();
    throw EKaCliSiTefSTSInvalido("Falha na comunicação com o Gereciador Padrão: " + fName);
  }
  fOwner->SetEstadoReq(reqFinalizada);
}

// ---- response ----------------------------------------------------------------------------

bool TKaCliSiTefClassTroca::RespostaValida() {
  const auto* txt = dynamic_cast<const TKaCliSiTefRespTXT*>(fpResp.get());
  if (txt == nullptr) return true;
  return txt->Header() == fpReq->Header() && txt->ID() == fpReq->ID() && txt->TrailerOk();
}

void TKaCliSiTefClassTroca::LerRespostaRequisicao() {
  VerificaRequisicaoIniciada();
  fpResp->Clear();
  fOwner->SetEstadoResp(respAguardandoResposta);
  const std::string cabecalho = Utf8ToAnsi(fName) + " LerRespostaRequisicao: " + fpReq->Header();
  try {
    for (;;) {
      fpAguardandoResposta = true;
      GravaLogAnsi(cabecalho + ", Aguardando: " + Utf8ToAnsi(fArqResp));
      bool recebido = false, interrompido = false;
      try {
        recebido = EsperarArquivoResposta(interrompido);
      } catch (...) {
        FinalizarEspera(fArqResp);
        throw;
      }
      GravaLogAnsi(cabecalho + ", Fim da Espera de: " + Utf8ToAnsi(fArqResp) + " " +
                   (recebido ? "Recebido" : "N\xE3o recebido"));
      FinalizarEspera(fArqResp);

      GravaLogAnsi(cabecalho + ", Verificando conteudo de: " + Utf8ToAnsi(fArqResp));
      fpResp->LeArquivo(fArqResp);  // interrupted without a file: EKaCliSiTefArquivo
      if (RespostaValida()) break;
      GravaLogAnsi(cabecalho + ", Arquivo inv\xE1lido desprezado: \"" + Utf8ToAnsi(fArqResp) + "\"\r\n" +
                   MascararTextoCartao(fpResp->Conteudo().Text()));
      fpResp->Clear();
      Remover(fArqResp);
      if (interrompido) break;  // the host gave up: nothing valid came
    }
  } catch (...) {
    fpResp->SetTipoGP(fpTipo);
    fOwner->SetEstadoResp(respNenhum);
    Remover(fArqReq);
    throw;
  }
  fpResp->SetTipoGP(fpTipo);
  fOwner->SetEstadoResp(respNenhum);
  Remover(fArqReq);
}

void TKaCliSiTefClassTroca::FinalizarResposta(bool ApagarResposta) {
  fOwner->SetEstadoResp(respConcluida);
  GravaLogAnsi(Utf8ToAnsi(fName) + " FinalizarResposta: " + fpReq->Header());
  if (ApagarResposta) ApagarArquivo(fArqResp);
  fpReq->Clear();
  fpResp->Clear();
}

// ---- manager program ---------------------------------------------------------------------

void TKaCliSiTefClassTroca::Inicializar() {
  if (fpInicializado) return;
  CriarPastasTroca();
  ApagarArquivo(fArqTmp);
  ApagarArquivo(fArqReq);
  ApagarArquivo(fArqSTS);
  fpInicializado = true;
  GravaLog(fName + " Inicializado");
  if (!fArqResp.empty() && FileExists(fArqResp)) {
    fpResp->LeArquivo(fArqResp);
    if (UpperCase(fpResp->LeInformacao(9, 0).AsString()) != "FF") ApagarArquivo(fArqResp);
    fpResp->Clear();
  }
  CancelarTransacoesPendentesClass();
  VerificaAtivo();
}

void TKaCliSiTefClassTroca::VerificaAtivo() {
  try {
    ATV();
  } catch (const EKaCliSiTefGPNaoResponde&) {
    if (!fAutoAtivarGP) return;
    fOwner->DoExibeMsg(opmOK, "O Gerenciador Padrão não está ativo e será ativado automaticamente!");
    AtivarGP();
    ATV();
  }
}

void TKaCliSiTefClassTroca::AtivarGP() {
  if (fGPExeName.empty()) throw EKaCliSiTefErro("Nome do executável do Gerenciador Padrão não definido");
  VerificaInicializado();

  // Programs started earlier that have ended are reaped; one that still
  // runs stays with the driver.
  for (size_t i = 0; i < fProcessosGP.size();) {
    if (fProcessosGP[i].Wait(0) != TChildProcess::TWaitResult::TimedOut)
      fProcessosGP.erase(fProcessosGP.begin() + static_cast<long>(i));
    else
      ++i;
  }
  GravaLog(fName + " AtivarGP: " + fGPExeName);
  try {
    fProcessosGP.push_back(TChildProcess::Spawn({fGPExeName}));
  } catch (const std::system_error& e) {
    GravaLog(fName + " AtivarGP: Erro: " + e.what());
    throw EKaCliSiTefErro("Não foi possível iniciar o Gerenciador Padrão:\r\n" + fGPExeName);
  }

  // Give the manager time to start before it is asked again.
  const int64_t inicio = AgoraMs();
  while (AgoraMs() - inicio < 2000) fOwner->Esperar(fOwner->EsperaSleep());
  fOwner->RestaurarFocoAplicacao();
}

}  // namespace lumora
