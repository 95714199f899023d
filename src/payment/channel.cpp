// The TEF operation's side of the client channel: sending to the
// connection that owns the operation, reading its messages, waiting for the
// answer to a prompt and reading a message during a TEF wait.
#include <algorithm>
#include <exception>

#include "payment/fields.h"
#include "payment/payment.h"
#include "payment/tef_operation.h"
#include "wire/json_writer.h"
#include "platform/clock.h"
#include "platform/strings.h"

namespace lumora {

namespace {
// GetClientResponse re-reads the clock at least this often while it waits, so
// the deadline holds whatever clock is installed.
constexpr int kResponseWaitSliceMs = 250;
}  // namespace

void TTefOperation::Bind(TOperationBinding binding) {
  TMutexLock lock(FChannelLock);
  FBinding = std::move(binding);
}

TOperationBinding TTefOperation::Binding() {
  TMutexLock lock(FChannelLock);
  return FBinding;
}

TClientChannel* TTefOperation::Channel() {
  TMutexLock lock(FChannelLock);
  return FBinding.channel;
}

void TTefOperation::RouteElsewhere(const std::string& text) {
  TOperationBinding binding = Binding();
  if (binding.channel && binding.route_elsewhere) binding.route_elsewhere(text, binding.channel);
}

void TTefOperation::SendOperationMessage(const std::string& pMsg) {
  TClientChannel* channel = Channel();
  if (!channel) return;
  try {
    channel->SendClientMessage(pMsg);
  } catch (const EClientChannelError&) {
    // The front end has gone. The operation goes on without it (or is
    // cancelled, when it does not outlive its connection): a message that
    // cannot be shown never stops the money.
    FState.ConnectionLost(Clock::Get().MonotonicMs());
  }
}

void TTefOperation::GravaLog(const std::string& text) const {
  if (log_) log_(text);
}

void TTefOperation::SendOutcome(const TOutcome& result) {
  if (FPayment) FPayment->SetOutcome(result);
  SendOperationMessage(JsonWrite(result.Wire()));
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

namespace {

// Whether an answer of this "type" answers the prompt.
bool AnswerTypeOf(TTefOperation::TPrompt prompt, const std::string& type) {
  switch (prompt) {
    case TTefOperation::TPrompt::Menu: return type == "menu";
    case TTefOperation::TPrompt::Field: return type == "collect";
    case TTefOperation::TPrompt::Question: return type == "question" || type == "confirmation";
  }
  return false;
}

bool IsPromptAnswerType(const std::string& type) {
  return type == "menu" || type == "collect" || type == "question" || type == "confirmation";
}

// The first required member an answer lacks ("" when it is whole): the
// members the prompt handlers read, in the order they read them.
std::string MissingMember(const TJson& json, const std::string& type) {
  auto has = [&json](const char* name) { return json.contains(name); };
  auto flag = [&json](const char* name) { return MemberText(json, name) == "true"; };
  if (type == "menu") {
    if (!has("response")) return "response";
    if (Trim(MemberText(json, "response")).empty() && !has("back_menu")) return "back_menu";
  } else if (type == "collect") {
    if (!has("typed")) return "typed";
    if (flag("typed") && !has("response")) return "response";
    if (!flag("typed") && !has("back_menu")) return "back_menu";
  } else if (type == "question") {
    if (!has("response")) return "response";
  }
  return "";
}

}  // namespace

std::string TTefOperation::GetClientResponse(TPrompt prompt) {
  TAnswer answer = GetClientAnswer(prompt);
  return answer.kind == TAnswer::TKind::Answer ? JsonWrite(answer.json) : std::string();
}

std::optional<TTefOperation::TAnswer> TTefOperation::TakeAnswer(TPrompt prompt, const std::string& text) {
  std::optional<TJson> json = ParseJsonObject(text);
  if (!json || !json->contains("type")) {
    // The text is the client's: only the fact reaches the log.
    GravaLog("Mensagem sem \"type\" recebida durante uma pergunta da operação TEF: descartada.");
    return std::nullopt;
  }
  const std::string route = MemberText(*json, "route");
  const std::string type = MemberText(*json, "type");
  if (route == "/transaction/cancel" || (route == "/transaction" && type == "cancellation")) {
    if (type != "cancellation") return std::nullopt;  // what the cancel route does with another type
    GravaLog("Entrou no cancelamento.");
    return TAnswer{TAnswer::TKind::Cancel, TJson()};
  }
  if (route == "/transaction" && IsPromptAnswerType(type)) {
    if (!AnswerTypeOf(prompt, type)) {
      // type is one of the four answer types, never free client text.
      GravaLog("Resposta de outra pergunta (\"type\" " + type + ") recebida durante uma pergunta da operação TEF: descartada.");
      return std::nullopt;
    }
    const std::string missing = MissingMember(*json, type);
    if (!missing.empty()) {
      // The prompt is still open: the front end may answer it properly.
      SendOperationError(StringReplaceAll(kErrMissingMember, "<name>", missing));
      return std::nullopt;
    }
    return TAnswer{TAnswer::TKind::Answer, std::move(*json)};
  }
  // Another request: answered as it would be from another connection while
  // the operation runs, and the prompt goes on waiting.
  RouteElsewhere(text);
  return std::nullopt;
}

TTefOperation::TAnswer TTefOperation::GetClientAnswer(TPrompt prompt) {
  {
    // Only a read on another thread than the operation's can be under way
    // here; the operation's own poll has always finished its read.
    TMutexLock lock(FRespCancLock);
    while (FAguardandoRespCanc) lock.Wait(FRespCancChanged);
  }

  if (!fLastContentReceived.empty()) {
    std::string kept = std::move(fLastContentReceived);
    fLastContentReceived.clear();
    if (std::optional<TAnswer> answer = TakeAnswer(prompt, kept)) return *answer;
  }
  // The prompt's time runs from when it was sent: messages that are not its
  // answer do not restart it.
  Clock& clock = Clock::Get();
  const int64_t deadline = clock.MonotonicMs() + kClientResponseTimeoutMs;
  for (int64_t now = clock.MonotonicMs(); now < deadline; now = clock.MonotonicMs()) {
    TClientChannel* channel = Channel();
    if (!channel || !channel->Connected()) {
      // The front end has gone and can no longer answer.
      FState.ConnectionLost(now);
      return TAnswer{TAnswer::TKind::Gone, TJson()};
    }
    std::string text;
    int wait = static_cast<int>(std::min<int64_t>(deadline - now, kResponseWaitSliceMs));
    if (DecodeWebSocketFrame(text, wait) != TClientChannel::TReadResult::Message || text.empty()) continue;
    if (std::optional<TAnswer> answer = TakeAnswer(prompt, text)) return *answer;
  }
  FState.MarkCancelled(kReasonTimeout);
  FState.SetProcessando(false);
  GravaLog("GetClientResponse: timeout aguardando resposta do cliente.");
  return TAnswer{TAnswer::TKind::Timeout, TJson()};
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
    FState.ConnectionLost(Clock::Get().MonotonicMs());  // the connection of the operation has gone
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
  const std::string route = MemberText(*json, "route");
  if (type == "cancellation") {
    FState.RequestCancel();
  } else if (json->contains("route") && route != "/transaction" && route != "/transaction/cancel") {
    // A request of another route is answered now, as it would be from
    // another connection, instead of waiting for the next prompt.
    RouteElsewhere(text);
  } else {
    fLastContentReceived = std::move(text);
  }
}

}  // namespace lumora
