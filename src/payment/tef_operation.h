#pragma once
// TTefOperation: the TEF operation in progress, whatever it is (a payment,
// a session start's set-up, "/initialize", a PIN pad check, a diagnosis, the
// clean-up after a disconnect). It owns the operation's state
// (TOperationState), the connection its prompts and results go to and the
// message the interruption poll kept for the next prompt, and it receives
// the TEF component's events of the operation: the prompts, the
// interruption poll, the cancelling of pending transactions and the receipt
// copies. A "/transaction" builds its TPayment on it; the approval events go
// to that payment.
//
// The data module (TDmSitef, the operation's TOperationHost) holds the one
// operation slot of the service and this object with it: claiming the slot
// binds the operation to the claiming connection, releasing it unbinds it. Between operations it keeps what a
// later operation reads on purpose (TOperationState::Begin says what).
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

#include "payment/operation_state.h"
#include "payment/tef_port.h"
#include "platform/mutex.h"
#include "tef/facade/KaCliSiTef.h"
#include "transport/client_channel.h"
#include "wire/json_message.h"

namespace lumora {

class TOperationHost;
class TPayment;

class TTefOperation : public TTefEventSink {
 public:
  // How long GetClientResponse waits for the client's answer.
  static constexpr int kClientResponseTimeoutMs = 120000;

  // host: the router (a request of another route read during the
  // operation is answered through it), the service log and the TEF port.
  explicit TTefOperation(TOperationHost& host) : host_(host) {}
  TTefOperation(const TTefOperation&) = delete;
  TTefOperation& operator=(const TTefOperation&) = delete;

  TOperationState& State() { return FState; }

  // ---- The operation's connection (channel.cpp) ----
  // Set by the data module when a connection claims the slot and cleared
  // when it gives it back.
  void Bind(TClientChannel* channel);
  // The connection of the operation in progress; null without one.
  TClientChannel* Channel();
  // Sends one text message to the operation's connection (nothing without one).
  void SendOperationMessage(const std::string& pMsg);
  // The result message that ends the operation (its outcome, recorded by
  // the running payment first), and an error reply during the operation
  // (kept by the payment's journal entry).
  void SendOutcome(const TJson& result);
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
  // one, see TDmSitef::ToPayment), or null. Operation's thread.
  TPayment* RunningPayment() const { return FPayment; }
  void SetRunningPayment(TPayment* payment);

  // ---- Why it failed (prompts.cpp, result.cpp) ----
  // The reason of a failure the TEF component reports (its message
  // pMessage): from the library's last result and the last text it showed.
  TOperationState::TReason LibraryFailureReason(const std::string& pMessage);
  // The "reason" member of a result that is not an approval.
  TJson FailureReason();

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
  // The approval: handed to the running payment (TDmSitef::ToPayment).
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
  void GravaLog(const std::string& text) const;

  TOperationHost& host_;
  TOperationState FState;
  TMutex FChannelLock;
  TClientChannel* FChannel LUMORA_GUARDED_BY(FChannelLock) = nullptr;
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
