// The TEF operation's side of the client channel: sending to the
// connection that owns the operation, reading its messages, waiting for the
// answer to a prompt and reading a message during a TEF wait.
#include <algorithm>
#include <exception>

#include "payment/fields.h"
#include "payment/operation_host.h"
#include "payment/payment.h"
#include "payment/tef_operation.h"
#include "wire/json_writer.h"
#include "platform/clock.h"

namespace lumora {

namespace {
// GetClientResponse re-reads the clock at least this often while it waits, so
// the deadline holds whatever clock is installed.
constexpr int kResponseWaitSliceMs = 250;
}  // namespace

void TTefOperation::Bind(TClientChannel* channel) {
  TMutexLock lock(FChannelLock);
  FChannel = channel;
}

TClientChannel* TTefOperation::Channel() {
  TMutexLock lock(FChannelLock);
  return FChannel;
}

void TTefOperation::SendOperationMessage(const std::string& pMsg) {
  if (TClientChannel* channel = Channel()) channel->SendClientMessage(pMsg);
}

void TTefOperation::GravaLog(const std::string& text) const { host_.GravaLog(text); }

void TTefOperation::SendOutcome(const TJson& result) {
  if (FPayment) FPayment->SetOutcome(result);
  SendOperationMessage(JsonWrite(result));
}

void TTefOperation::SendOperationError(const std::string& text) {
  if (FPayment) FPayment->NoteError(text);
  SendOperationMessage(FormatErrorMessage(text));
}

TClientChannel::TReadResult TTefOperation::DecodeWebSocketFrame(std::string& DecodedMessage, int timeout_ms) {
  DecodedMessage.clear();
  TClientChannel* channel = Channel();
  if (!channel) return TClientChannel::TReadResult::Closed;
  return channel->DecodeWebSocketFrame(DecodedMessage, timeout_ms);
}

void TTefOperation::SendSampleMsg(const std::string& pMsg) {
  SendOperationMessage(TJsonWriter()
                        .Add("type", "message")
                        .Add("message", pMsg)
                        .AddRaw("options", "[]")
                        .Add("can_cancel", false)
                        .ToString());
}

bool TTefOperation::ClientInputWaiting(int timeout_ms) {
  TClientChannel* channel = Channel();
  return channel && channel->Connected() && channel->WaitForInput(timeout_ms);
}

bool TTefOperation::AguardandoRespCanc() {
  TMutexLock lock(FRespCancLock);
  return FAguardandoRespCanc;
}

void TTefOperation::SetAguardandoRespCanc(bool value) {
  {
    TMutexLock lock(FRespCancLock);
    FAguardandoRespCanc = value;
  }
  FRespCancChanged.notify_all();
}

std::string TTefOperation::RouteOfAnswer(const TJson& json) {
  try {
    return GetFieldValue(json, "route");
  } catch (const std::exception& e) {
    SendOperationError(e.what());
    return "";
  }
}

std::string TTefOperation::GetClientResponse() {
  std::optional<TJson> answer = GetClientAnswer();
  return answer ? JsonWrite(*answer) : std::string();
}

std::optional<TJson> TTefOperation::GetClientAnswer() {
  {
    // Only a read on another thread than the operation's can be under way
    // here; the operation's own poll has always finished its read.
    TMutexLock lock(FRespCancLock);
    while (FAguardandoRespCanc) lock.Wait(FRespCancChanged);
  }

  std::string text;
  std::optional<TJson> json;
  std::string route;
  if (!fLastContentReceived.empty()) {
    text = std::move(fLastContentReceived);
    fLastContentReceived.clear();
    json = ParseJsonObject(text);
    if (json) route = RouteOfAnswer(*json);
  } else {
    TClientChannel* channel = Channel();
    Clock& clock = Clock::Get();
    const int64_t deadline = clock.MonotonicMs() + kClientResponseTimeoutMs;
    bool got = false;
    for (int64_t now = clock.MonotonicMs(); !got && now < deadline; now = clock.MonotonicMs()) {
      if (!channel || !channel->Connected()) {
        // The connection that owns the operation has gone: the client can no
        // longer answer, so the operation counts as cancelled.
        FState.MarkCancelled(kReasonFrontEnd);
        return std::nullopt;
      }
      int wait = static_cast<int>(std::min<int64_t>(deadline - now, kResponseWaitSliceMs));
      if (DecodeWebSocketFrame(text, wait) != TClientChannel::TReadResult::Message) continue;
      if (text.empty()) continue;
      got = true;
      json = ParseJsonObject(text);
      if (json) route = RouteOfAnswer(*json);
    }
    if (!got) {
      FState.MarkCancelled(kReasonTimeout);
      FState.SetProcessando(false);
      GravaLog("GetClientResponse: timeout aguardando resposta do cliente.");
      return std::nullopt;
    }
  }

  if (route == "/transaction") return json;
  if (route == "/transaction/cancel") host_.RouteCancellation(*json);
  return std::nullopt;
}

void TTefOperation::ReadPendingMessage() {
  if (FState.Cancelado()) return;
  FProcessandoMsg = true;
  SetAguardandoRespCanc(true);
  fLastContentReceived.clear();
  struct TClearFlags {
    TTefOperation* op;
    ~TClearFlags() {
      op->FProcessandoMsg = false;
      op->SetAguardandoRespCanc(false);
    }
  } clear_flags{this};

  if (!Channel()) return;
  std::string text;
  if (DecodeWebSocketFrame(text, -1) != TClientChannel::TReadResult::Message) {
    FState.MarkCancelled(kReasonFrontEnd);  // the connection of the operation has gone
    return;
  }
  if (text.empty()) return;
  std::optional<TJson> json = ParseJsonObject(text);
  std::string type;
  try {
    type = GetFieldValue(json ? *json : TJson(), "type");
  } catch (const std::exception&) {
    // Nothing may escape into the library's poll: it would be left inside its
    // interactive function with neither an answer nor a cancellation. The
    // text is the client's, so only the fact reaches the log.
    GravaLog("Mensagem sem \"type\" recebida durante a operação TEF: descartada.");
    return;
  }
  if (type == "cancellation") {
    FState.RequestCancel();
  } else {
    fLastContentReceived = std::move(text);
  }
}

}  // namespace lumora
