// Cancelling the TEF operation in progress. A cancellation is accepted only
// while the library can be interrupted (PodeCancelar); it stays pending
// (Cancelado) until the library's next interruption poll
// (KaCliSiTefAguardaResp) turns it into an interruption. The request comes
// from the data module's CancelTransactionInProgress, on the thread of
// whichever connection sent it; the poll handler runs on the operation's
// thread.
#include <optional>

#include "payment/tef_operation.h"
#include "platform/clock.h"

namespace lumora {

namespace {
const char* const kRetireCartao = "Retire o cartao da leitora";
constexpr int kPollInputWaitMs = 100;
}  // namespace

void TTefOperation::KaCliSiTefAguardaResp(const std::string& Arquivo, int SegundosTimeOut, bool& Interromper) {
  (void)SegundosTimeOut;
  if (Port().CliSiTefRunning() && Arquivo == "23" && !FState.PodeCancelar()) {
    if (FState.UltimaMsg() != kRetireCartao) SetCanCancel(true);
  }
  // A message that arrived while the library works: a cancellation (door 3)
  // or an early answer kept for the next prompt.
  if (!FProcessandoMsg && ClientInputWaiting(kPollInputWaitMs)) ReadPendingMessage();
  // An operation that outlives its connection holds the TEF slot without a
  // front end only for its orphan time-out, and never past its approval.
  if (FState.OutlivesConnection() && !FState.Concluido()) {
    const int64_t now = Clock::Get().MonotonicMs();
    TClientChannel* channel = Channel();
    if (!channel || !channel->Connected()) FState.ConnectionLost(now);
    if (FState.OrphanExpired(now)) FState.MarkCancelled(kReasonFrontEnd);
  }
  // Also without a connection: a cancellation pending (an operation whose
  // connection ended, or one orphaned too long) stops the library rather
  // than leave it waiting for a front end that is gone.
  if (FState.TakeCancel()) Interromper = true;
}

void TTefOperation::KaCliSiTefAntesCancelarTransacao(TKaCliSiTefResp& RespostaPendente) {
  (void)RespostaPendente;
  FState.SetProcessando(false);
}

void TTefOperation::KaCliSiTefDepoisCancelarTransacoes(TKaCliSiTefRespostasPendentes& RespostasPendentes) {
  (void)RespostasPendentes;
}

}  // namespace lumora
