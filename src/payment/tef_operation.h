#pragma once
// TTefOperation: the TEF operation in progress, whatever it is (a payment,
// a session start's set-up, "/initialize", a PIN pad check, a diagnosis, the
// clean-up after a disconnect). It owns the operation's state
// (TOperationState), the connection its prompts and results go to and the
// message the interruption poll kept for the next prompt, and it receives
// the TEF component's events of the operation: the prompts, the
// interruption poll, the cancelling of pending transactions and the receipt
// copies. A "/transaction" runs as a TPayment built on it (RunPayment,
// payment.h); the approval events go to that payment, or to a payment of
// the operation's own when the library approves outside a "/transaction".
//
// What it works with is handed in, never asked of the layer above: the
// service log at construction, the TEF port once it is made (UsePort), and
// when the data module's operation slot is claimed, a binding
// (TOperationBinding): the claiming connection, the router's answer to a
// request of another route read on it, and the journal and registrar a
// payment of the operation works with. Releasing the slot unbinds it.
// Between operations it keeps the sale of the last payment (LastSale), for
// an approval the library concludes outside a "/transaction".
//
// Threads: the events, the reads and the prompts run on the thread of the
// connection that holds the slot. RequestCancel (through the state) comes
// from any connection's thread, the end of the bound connection from the
// server's; the channel is read under its own lock.
#include <atomic>
#include <condition_variable>
#include <optional>
#include <string>
#include <vector>

#include <functional>

#include "journal/journal.h"
#include "payment/operation_state.h"
#include "payment/outcome.h"
#include "payment/payment_request.h"
#include "payment/registrar.h"
#include "payment/sale_context.h"
#include "payment/tef_port.h"
#include "platform/mutex.h"
#include "tef/facade/KaCliSiTef.h"
#include "transport/client_channel.h"
#include "wire/json_message.h"

namespace lumora {

class TPayment;

// Appends a line to the service log; any thread.
using TServiceLog = std::function<void(const std::string& text)>;

// What the operation is given when a connection claims the operation slot.
struct TOperationBinding {
  // The connection whose thread runs the operation and which its prompts
  // and results go to.
  TClientChannel* channel = nullptr;
  // Answers a request of another route read on channel while the
  // operation runs, as it would be answered from another connection (never
  // waiting for the operation slot). Called on the operation's thread.
  std::function<void(const std::string& text, TClientChannel* channel)> route_elsewhere;
  // What a payment of this operation works with (outlives the binding).
  TOperationJournal* journal = nullptr;
  TRegistrar registrar;
};

class TTefOperation : public TTefEventSink {
 public:
  // How long GetClientResponse waits for the client's answer.
  static constexpr int kClientResponseTimeoutMs = 120000;

  explicit TTefOperation(TServiceLog log) : log_(std::move(log)) {}
  TTefOperation(const TTefOperation&) = delete;
  TTefOperation& operator=(const TTefOperation&) = delete;

  // The TEF port, given once right after it is made (the port is made with
  // this operation as its event sink); it outlives the operation's use of it.
  void UsePort(TTefPort& port) { port_ = &port; }
  TTefPort& Port() { return *port_; }
  // Appends a line to the service log.
  void GravaLog(const std::string& text) const;

  TOperationState& State() { return FState; }

  // ---- The request it runs (payment.cpp) ----
  // A new "/transaction": its state begun (an operation whose request has
  // an id outlives its connection for orphan_timeout_ms) and its request,
  // whole (what it does not name the caller carried over from its session),
  // kept until the next one.
  void Begin(const TPaymentRequest& request, int64_t orphan_timeout_ms = 120000);
  const TPaymentRequest& Request() const { return FRequest; }
  // Once a result has carried it, a cancellation's NSU is not carried again.
  void ClearCancellationNsu() { FRequest.cancellation_nsu.clear(); }
  // The sale of the last payment run (a reprint and a request without a
  // session work for it; so does an approval outside a "/transaction").
  // Any thread.
  TSaleContext LastSale();
  void KeepSale(const TSaleContext& sale);

  // ---- The operation's connection (channel.cpp) ----
  // Bound by the data module when a connection claims the slot, unbound
  // (Unbind) when it gives it back.
  void Bind(TOperationBinding binding);
  void Unbind() { Bind(TOperationBinding{}); }
  // What the slot's claim bound (empty while unbound).
  TOperationBinding Binding();
  // The connection of the operation in progress; null without one.
  TClientChannel* Channel();
  // Sends one text message to the operation's connection (nothing without one).
  void SendOperationMessage(const std::string& pMsg);
  // The result message that ends the operation (its outcome, recorded by
  // the running payment first), and an error reply during the operation
  // (kept by the payment's journal entry).
  void SendOutcome(const TOutcome& result);
  void SendOperationError(const std::string& text);
  // The notice message {"type":"message",...}.
  void SendSampleMsg(const std::string& pMsg);
  // Reads the next whole message of the operation's connection, waiting up
  // to timeout_ms for its first byte (< 0: without limit). Closed without a
  // connection.
  TClientChannel::TReadResult DecodeWebSocketFrame(std::string& DecodedMessage, int timeout_ms);
  // ---- Waiting for a prompt's answer ----
  // The prompts that wait for an answer, by the answer they take: a menu
  // ("menu"), a field ("collect"), a question or a confirmation ("question"
  // or "confirmation").
  enum class TPrompt { Menu, Field, Question };
  struct TAnswer {
    enum class TKind {
      Answer,   // json is the prompt's answer, with the members it needs
      Cancel,   // the front end asked to cancel ("/transaction/cancel" or type "cancellation")
      Gone,     // the operation's connection has ended
      Timeout,  // no answer within kClientResponseTimeoutMs (the operation is cancelled)
    };
    TKind kind;
    TJson json;
  };
  // Waits for the answer to the prompt just sent, up to
  // kClientResponseTimeoutMs from now. Only the answer ends the wait: an
  // answer without its required members gets the field error reply, an
  // answer of another prompt and text without "type" are dropped (logged
  // without their text), and a request of another route gets what it would
  // get from another connection while the operation runs.
  TAnswer GetClientAnswer(TPrompt prompt);
  // The same answer as JSON text ("" for anything but an answer).
  std::string GetClientResponse(TPrompt prompt);
  // Reads one message that arrived while the TEF library works: a cancellation
  // or a message kept for the next GetClientResponse.
  void ReadPendingMessage();
  // Waits up to timeout_ms for a message to begin on the operation's
  // connection; false without a connection or when it has ended.
  bool ClientInputWaiting(int timeout_ms);
  // The message the interruption poll read and kept for the next prompt
  // (fLastContentReceived).
  const std::string& KeptMessage() const { return fLastContentReceived; }
  void KeepMessage(std::string text) { fLastContentReceived = std::move(text); }
  // True while ReadPendingMessage reads (FProcessandoMsg); the router clears
  // it after every message it routed.
  bool ProcessandoMsg() const { return FProcessandoMsg; }
  void ClearProcessandoMsg() { FProcessandoMsg = false; }
  // True while ReadPendingMessage reads (GetClientResponse waits for it).
  bool AguardandoRespCanc();

  // ---- The payment built on this operation (payment.cpp) ----
  // The "/transaction" in progress (or the library's own approval outside
  // one), or null. Operation's thread.
  TPayment* RunningPayment() const { return FPayment; }
  void SetRunningPayment(TPayment* payment);

  // ---- Why it failed (prompts.cpp, result.cpp) ----
  // The reason of a failure the TEF component reports (its message
  // pMessage): from the library's last result and the last text it showed.
  TOperationState::TReason LibraryFailureReason(const std::string& pMessage);
  // The reason of a result that is not an approval: the first one recorded,
  // else the library's with its last text.
  TOperationState::TReason FailureReason();

  // ---- Prompts (prompts.cpp) ----
  void ControlDisplayMessage(const std::string& pMessage, TKaCliSiTefOperacaoMensagem pOperation,
                             TModalResult& pModalResult);
  // Waits for the answer to a "question" or, with display_only, to a
  // "confirmation" (a notice the operator acknowledges): one that finds no
  // front end is acknowledged by the service when the operation outlives its
  // connection, where a question ends the operation.
  void WaitQuestionAnswer(TModalResult& ModalResult, bool display_only = false);
  // True when the prompt must be shown again (the operator took back a
  // cancellation without answering the prompt).
  bool WaitMenuAnswer(const std::vector<std::string>& Opcoes, int& ItemSelecionado, bool& VoltarMenu);
  bool WaitFieldAnswer(std::string& Resposta, bool& Digitado, bool& VoltarMenu);
  // Asks "Deseja realmente cancelar esta operação?"; true when the
  // cancellation stands (anything but "Não"), false (and fCancelado cleared)
  // when the operator carries on.
  bool CancellationConfirmed();
  void SetCanCancel(bool Value);

  // ---- Handlers of the TEF component's events (TTefEventSink; the port wires them) ----
  void KaCliSiTefAguardaResp(const std::string& Arquivo, int SegundosTimeOut, bool& Interromper) override;
  void KaCliSiTefExibeMsg(TKaCliSiTefOperacaoMensagem Operacao, const std::string& Mensagem,
                          TModalResult& AModalResult) override;
  void KaCliSiTefRestauraFocoAplicacao(bool& Tratado) override;
  void KaCliSiTefComandaECF(TKaCliSiTefOperacaoECF Operacao, TKaCliSiTefResp* Resp, int& RetornoECF) override;
  void KaCliSiTefComandaImpressao(int& RetornoImpressao, TKaCliSiTefResp& Resp, bool Cancelado) override;
  void KaCliSiTefComandaECFPagamento(const std::string& IndiceECF, Currency Valor, int& RetornoECF) override;
  void KaCliSiTefComandaECFAbreVinculado(const std::string& COO, const std::string& IndiceECF, Currency Valor,
                                         int& RetornoECF) override;
  void KaCliSiTefComandaECFImprimeVia(TKaCliSiTefTipoRelatorio TipoRelatorio, int Via,
                                      const std::vector<std::string>& ImagemComprovante, int& RetornoECF) override;
  void KaCliSiTefInfoECF(TKaCliSiTefInfoECF Operacao, std::string& RetornoECF) override;
  // The approval: handed to the running payment, or to a payment of the
  // operation's own for the last sale (journaled under an id of the
  // service's own before any money step).
  void KaCliSiTefDepoisConfirmarTransacoes(TKaCliSiTefRespostasPendentes& RespostasPendentes) override;
  void KaCliSiTefAntesCancelarTransacao(TKaCliSiTefResp& RespostaPendente) override;
  void KaCliSiTefDepoisCancelarTransacoes(TKaCliSiTefRespostasPendentes& RespostasPendentes) override;
  void KaCliSiTefMudaEstadoReq(TKaCliSiTefReqEstado EstadoReq) override;
  void KaCliSiTefMudaEstadoResp(TKaCliSiTefRespEstado EstadoResp) override;
  void KaCliSiTefExibeMenu(const std::string& Titulo, const std::vector<std::string>& Opcoes, int& ItemSelecionado,
                           bool& VoltarMenu) override;
  void KaCliSiTefObtemCampo(const std::string& Titulo, int TamanhoMinimo, int TamanhoMaximo, int TipoCampo,
                            TKaCliSiTefCliSiTefOperacaoCampo Operacao, std::string& Resposta, bool& Digitado,
                            bool& VoltarMenu) override;
  void KaCliSiTefObtemCheque(const std::string& Titulo, int TipoCampo, TKaCliSiTefCliSiTefOperacaoCampo Operacao,
                             std::string& Resposta, bool& Digitado, bool& VoltarMenu) override;
  void KaCliSiTefObterSenha(const std::string& Titulo, bool& VoltarMenu) override;
  void KaCliSiTefExibeQRCode(const std::string& QRCode) override;

 private:
  // What one message read during a prompt means for it (nullopt: not an
  // answer, keep waiting).
  std::optional<TAnswer> TakeAnswer(TPrompt prompt, const std::string& text);
  void SetAguardandoRespCanc(bool value);
  // Hands text to the binding's router (a request of another route).
  void RouteElsewhere(const std::string& text);

  const TServiceLog log_;
  TTefPort* port_ = nullptr;
  TOperationState FState;
  TPaymentRequest FRequest;  // operation's thread
  TMutex FSaleLock;
  TSaleContext FLastSale LUMORA_GUARDED_BY(FSaleLock);
  TMutex FChannelLock;
  TOperationBinding FBinding LUMORA_GUARDED_BY(FChannelLock);
  std::string fLastContentReceived;
  // Set while ReadPendingMessage reads and cleared after every routed message.
  // The poll and the read run on the operation's thread one after the other,
  // so the poll's check of it never finds it set: kept as the documented
  // guard of that read, not as something that changes what happens.
  std::atomic<bool> FProcessandoMsg{false};
  // Set and cleared by TPayment itself, on the operation's thread.
  TPayment* FPayment = nullptr;

  TMutex FRespCancLock;
  std::condition_variable FRespCancChanged;
  bool FAguardandoRespCanc LUMORA_GUARDED_BY(FRespCancLock) = false;
};

}  // namespace lumora
