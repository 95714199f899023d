// Printing of a TEF report (the receipt of a non-payment operation) in a
// managerial report of the fiscal printer.
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "tef/facade/KaCliSiTef.h"
#include "tef/base/KaCliSiTefClass.h"

namespace lumora {

namespace {

// Runs each receipt line through AnsiToUtf8 and keeps the order and count of lines, so the printed
// copy has one output line for each stored line.
std::vector<std::string> ParaUtf8(const std::vector<std::string>& linhas) {
  std::vector<std::string> out;
  out.reserve(linhas.size());
  for (const auto& l : linhas) out.push_back(AnsiToUtf8(l));
  return out;
}

}  // namespace

// Polls the monotonic clock and sleeps with the owner's Esperar(EsperaSleep()) between checks
// until 5000 ms have passed since inicio_ms. Example: started at 1000, now 3500, so it waits about
// 2500 ms more; if the start is already 5 s old it returns at once.
void TKaCliSiTefClass::EsperarCincoSegundos(int64_t inicio_ms) const {
  Clock& clock = Clock::Get();
  while (clock.MonotonicMs() - inicio_ms < 5000) fOwner->Esperar(fOwner->EsperaSleep());
}

// One printing attempt: frees the printer, shows the texts for operator and
// customer, prints the copies. EKaCliSiTefECF leaves it.
bool TKaCliSiTefClass::ImprimirRelatorioTentativa(bool& mensagensExibidas) {
  TKaCliSiTef& f = *fOwner;
  TKaCliSiTefResp& resp = *fpResp;

  // 'L' needs no command. 'C' is closed as a linked receipt, 'G' or 'R' as a managerial report,
  // and 'N', 'P' or 'V' is cancelled as a coupon. Any other state gets no command and then fails
  // the recheck.
  char estado = f.EstadoECF();
  if (estado != 'L') {
    if (estado == 'C') f.ComandarECF(opeFechaVinculado);
    else if (estado == 'G' || estado == 'R') f.ComandarECF(opeFechaGerencial);
    else if (estado == 'N' || estado == 'P' || estado == 'V') f.ComandarECF(opeCancelaCupom);
    if (f.EstadoECF() != 'L') throw EKaCliSiTefECF("ECF não está LIVRE");
  }

  // The start time is taken before the messages are shown, so the five-second display time
  // includes the time spent printing.
  const int64_t t0 = Clock::Get().MonotonicMs();
  if (!resp.TextoEspecialOperador().empty()) {
    // Set through the reference so that, if a later step throws, the caller knows the messages
    // must still be removed.
    mensagensExibidas = true;
    f.DoExibeMsg(opmExibirMsgOperador, AnsiToUtf8(resp.TextoEspecialOperador()));
  }
  if (!resp.TextoEspecialCliente().empty()) {
    mensagensExibidas = true;
    f.DoExibeMsg(opmExibirMsgCliente, AnsiToUtf8(resp.TextoEspecialCliente()));
  }

  bool aberto = false;
  // Via 1 prints the first-copy image and every later via the second-copy image; an empty image is
  // skipped. The report is opened once, before the first non-empty via, and each later via gets a
  // line skip and a tear-off message.
  for (int via = 1; via <= fpNumVias; ++via) {
    const std::vector<std::string>& imagem = via == 1 ? resp.ImagemComprovante1aVia() : resp.ImagemComprovante2aVia();
    if (imagem.empty()) continue;
    if (aberto) {
      if (via != 1) {
        f.ComandarECF(opePulaLinhas);
        f.DoExibeMsg(opmDestaqueVia, "Destaque a " + std::to_string(via) + "ª Via");
      }
    } else {
      f.ComandarECF(opeAbreGerencial);
      aberto = true;
    }
    f.ECFImprimeVia(trGerencial, via, ParaUtf8(imagem));
  }
  // Closed only when at least one via was printed.
  if (aberto) f.ComandarECF(opeFechaGerencial);

  // Messages stay up until at least 5 s after t0, then both are removed. The flag is cleared so
  // the caller does not remove them a second time.
  if (mensagensExibidas) {
    EsperarCincoSegundos(t0);
    f.DoExibeMsg(opmRemoverMsgOperador, "");
    f.DoExibeMsg(opmRemoverMsgCliente, "");
    mensagensExibidas = false;
  }
  // Always true: a failure is reported only by an exception.
  return true;
}

void TKaCliSiTefClass::ImprimirRelatorio() {
  VerificaRequisicaoIniciada();
  // With no receipt lines nothing is locked, logged or backed up.
  if (fpResp->QtdLinhasComprovante() <= 0) return;

  TKaCliSiTef& f = *fOwner;
  GravaLog(fName + " ImprimirRelatorio: " + AnsiToUtf8(fpReq->Header()));
  if (fpSalvarArquivoBackup) {
    std::string nome;
    // The backup name it fills in is not used here.
    CopiarResposta(nome);
  }

  bool impresso = false;
  // Input stays locked through every retry and the settlement below, and is unlocked before the
  // final throw.
  f.BloquearMouseTeclado(true);
  for (;;) {
    bool mensagensExibidas = false;
    try {
      impresso = ImprimirRelatorioTentativa(mensagensExibidas);
    } catch (const EKaCliSiTefECF& e) {
      impresso = false;
      GravaLog(fName + " ImprimirRelatorio: Erro: " + e.what());
      // After a failed attempt the messages are removed at once, without the five-second wait.
      if (mensagensExibidas) {
        f.DoExibeMsg(opmRemoverMsgOperador, "");
        f.DoExibeMsg(opmRemoverMsgCliente, "");
      }
    }
    if (impresso) break;
    // Retries until an attempt prints, or the operator answers anything other than mrYes (6).
    if (f.DoExibeMsg(opmYesNo, "Impressora não responde\r\nDeseja imprimir novamente ?") != mrYes) break;
  }

  // Confirm a printed report, undo one that was not; tried once. A backup
  // that stays (the confirmation or the deletion failed) is recovered at the
  // next start.
  const std::string backup = fpResp->ArqBackup();
  // Errors from CNF/NCN are only logged, so the backup deletion is still tried. The same goes for
  // a failed deletion, so input is always unlocked.
  if (!backup.empty() && FileExists(backup)) {
    try {
      if (impresso) CNF();
      else NCN();
    } catch (const std::exception& e) {
      GravaLog(fName + " ImprimirRelatorio: " + (impresso ? "CNF" : "NCN") + " Erro: " + e.what());
    }
    try {
      ApagarArquivo(backup);
    } catch (const std::exception& e) {
      GravaLog(fName + " ImprimirRelatorio: " + e.what());
    }
  }

  f.BloquearMouseTeclado(false);
  if (!impresso) throw EKaCliSiTefECF("Impressão de Relatório Falhou");
}

}  // namespace lumora
