#include "transport/websocket_channel.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/strings.h"
#include "transport/websocket_codec.h"

namespace lumora {

namespace {
constexpr uint8_t kOpContinuation = 0, kOpBinary = 2, kOpClose = 8;
const char* const kStallLog = "Conexão encerrada: o cliente parou no meio de uma mensagem por mais de 30 segundos.";
const char* const kTooBigLog = "Conexão encerrada (1009): mensagem recebida maior que o limite de 64 MiB.";
const char* const kHandshakeTimeoutLog = "Conexão encerrada: handshake WebSocket não concluído no prazo (handshake_timeout_seconds).";
const char* const kHandshakeTooBigLog = "Conexão encerrada: pedido de handshake WebSocket grande demais.";
}  // namespace

TWebSocketChannel::TWebSocketChannel(TByteStream& stream, TLogFn log) : stream_(stream), log_(std::move(log)) {}

void TWebSocketChannel::Log(const std::string& line) const {
  if (log_) log_(line);
}

void TWebSocketChannel::Close() {
  if (closed_.exchange(true)) return;
  stream_.Close();
  if (on_closed_) on_closed_(this);
}

void TWebSocketChannel::SetSessionLease(std::shared_ptr<const std::atomic<bool>> live) {
  std::lock_guard<std::mutex> lock(lease_mu_);
  session_lease_ = std::move(live);
}

bool TWebSocketChannel::HoldsLiveSession() const {
  std::lock_guard<std::mutex> lock(lease_mu_);
  return session_lease_ && session_lease_->load();
}

void TWebSocketChannel::Drop(const std::string& log_line) {
  Log(log_line);
  Close();
}

TWebSocketChannel::TFill TWebSocketChannel::Fill(int timeout_ms) {
  if (closed_) return TFill::Closed;
  if (in_pos_ > 0 && (in_pos_ == in_.size() || in_pos_ >= 65536)) {
    in_.erase(0, in_pos_);
    in_pos_ = 0;
  }
  char chunk[kPayloadChunkBytes];
  ptrdiff_t n = stream_.Read(chunk, sizeof chunk, timeout_ms);
  if (n > 0) {
    in_.append(chunk, static_cast<size_t>(n));
    return TFill::Data;
  }
  if (n == 0) return TFill::Timeout;
  Close();
  return TFill::Closed;
}

bool TWebSocketChannel::Need(size_t n) {
  while (Available() < n) {
    TFill f = Fill(kStallTimeoutMs);
    if (f == TFill::Closed) return false;
    if (f == TFill::Timeout) {
      Drop(kStallLog);
      return false;
    }
  }
  return true;
}

uint64_t TWebSocketChannel::TakeBigEndian(size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(in_[in_pos_ + i]);
  in_pos_ += n;
  return v;
}

bool TWebSocketChannel::ReadPayload(std::string& into, uint64_t len, const uint8_t* mask) {
  // The payload is unmasked while it is copied out of the read buffer: one
  // pass over it.
  size_t k = 0;
  while (len > 0) {
    if (Available() == 0 && !Need(1)) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(len, Available()));
    const size_t start = into.size();
    into.append(in_, in_pos_, n);
    if (mask) {
      char* p = into.data() + start;
      for (size_t i = 0; i < n; ++i, k = (k + 1) & 3) p[i] = static_cast<char>(p[i] ^ mask[k]);
    }
    in_pos_ += n;
    len -= n;
  }
  return true;
}

void TWebSocketChannel::WriteIgnoringErrors(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(write_mu_);
  if (!closed_) stream_.Write(bytes.data(), bytes.size(), kStallTimeoutMs);
}

void TWebSocketChannel::RefuseTooBig() {
  WriteIgnoringErrors(CloseFrame(kCloseMessageTooBig));
  Drop(kTooBigLog);
}

bool TWebSocketChannel::WebSocketHandshake(int64_t deadline_ms) {
  std::lock_guard<std::mutex> lock(read_mu_);
  std::string key, origin;
  bool has_origin = false;
  for (;;) {
    size_t eol;
    while ((eol = in_.find('\n', in_pos_)) == std::string::npos) {
      if (Available() > kMaxHandshakeBytes) {
        Drop(kHandshakeTooBigLog);
        return false;
      }
      int64_t left = deadline_ms - Clock::Get().MonotonicMs();
      TFill f = left > 0 ? Fill(static_cast<int>(std::min<int64_t>(left, kHandshakeTimeoutMs))) : TFill::Timeout;
      if (f == TFill::Closed) return false;
      if (f == TFill::Timeout && Clock::Get().MonotonicMs() >= deadline_ms) {
        Drop(kHandshakeTimeoutLog);
        return false;
      }
    }
    std::string line = in_.substr(in_pos_, eol - in_pos_);
    in_pos_ = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (!HandshakeKeyLine(line, key) && HandshakeOriginLine(line, origin)) has_origin = true;
  }
  if (has_origin && !OriginAllowed(origin, allowed_origins_)) {
    WriteIgnoringErrors(HandshakeForbiddenReply());
    Drop("Conexão recusada (403): origem não permitida: " + EscapeLogText(origin));
    return false;
  }
  std::string reply = HandshakeReply(GenerateSecWebSocketAccept(key));
  std::lock_guard<std::mutex> wlock(write_mu_);
  if (closed_ || !stream_.Write(reply.data(), reply.size(), kStallTimeoutMs)) {
    Close();
    return false;
  }
  return true;
}

TClientChannel::TReadResult TWebSocketChannel::DecodeWebSocketFrame(std::string& DecodedMessage, int timeout_ms) {
  DecodedMessage.clear();
  std::lock_guard<std::mutex> lock(read_mu_);
  if (closed_) return TReadResult::Closed;
  if (Available() == 0) {
    TFill f = Fill(timeout_ms);
    if (f == TFill::Timeout) return TReadResult::Timeout;
    if (f == TFill::Closed) return TReadResult::Closed;
  }

  std::string message;
  uint8_t message_opcode = 0;
  bool first_frame = true;
  // What this message holds of the shared budget, given back when the read
  // ends (the handler's copy is bounded by the one message per connection).
  size_t taken = 0;
  struct TGiveBack {
    TIncomingBudget* budget;
    size_t& n;
    ~TGiveBack() {
      if (budget && n) budget->Give(n);
    }
  } give_back{budget_, taken};
  for (;;) {
    if (!Need(2)) return TReadResult::Closed;
    const uint8_t b0 = static_cast<uint8_t>(in_[in_pos_]);
    const uint8_t b1 = static_cast<uint8_t>(in_[in_pos_ + 1]);
    in_pos_ += 2;
    const bool fin = b0 & 0x80;
    const uint8_t opcode = b0 & 0x0F;
    const bool masked = b1 & 0x80;
    uint64_t len = b1 & 0x7F;

    if (opcode == kOpClose) {
      WriteIgnoringErrors(CloseReplyFrame());
      Close();
      Log("Disconectado");
      return TReadResult::Closed;
    }
    if (first_frame) {
      message_opcode = opcode;
      first_frame = false;
    } else if (opcode != kOpContinuation) {
      message.clear();  // a new message replaces an unfinished one
      message_opcode = opcode;
    }

    if (len == 126 || len == 127) {
      size_t n = len == 126 ? 2 : 8;
      if (!Need(n)) return TReadResult::Closed;
      len = TakeBigEndian(n);
    }
    if (len > kMaxMessageBytes - message.size()) {
      RefuseTooBig();
      return TReadResult::Closed;
    }
    if (budget_) {
      if (!budget_->Take(len)) {
        WriteIgnoringErrors(CloseFrame(kCloseMessageTooBig));
        Drop("Conexão encerrada (1009): as mensagens recebidas passariam de " + std::to_string(budget_->Cap() >> 20) +
             " MiB em todas as conexões (max_incoming_mib).");
        return TReadResult::Closed;
      }
      taken += len;
    }
    uint8_t key[4] = {0, 0, 0, 0};
    if (masked) {
      if (!Need(4)) return TReadResult::Closed;
      for (uint8_t& k : key) k = static_cast<uint8_t>(in_[in_pos_++]);
    }
    if (!ReadPayload(message, len, masked ? key : nullptr)) return TReadResult::Closed;
    if (fin) break;
  }
  last_message_bytes_ = message.size();

  if (message.empty()) return TReadResult::Message;
  std::string error;
  if (message_opcode == kOpBinary) {
    TBinaryDecode rc = DecodeBinaryMessage(message, DecodedMessage, error);
    if (rc == TBinaryDecode::TooBig) {
      RefuseTooBig();
      return TReadResult::Closed;
    }
  } else if (IsValidUtf8(message)) {
    DecodedMessage = std::move(message);
  } else {
    error = "sequência UTF-8 inválida";
  }
  if (!error.empty()) {
    DecodedMessage.clear();
    Log("Erro na conversão: " + error);
  }
  return TReadResult::Message;
}

void TWebSocketChannel::SendClientMessage(const std::string& pMsg) {
  if (closed_) return;
  std::string frame = EncodeTextFrame(pMsg);
  std::lock_guard<std::mutex> lock(write_mu_);
  if (closed_) return;
  if (!stream_.Write(frame.data(), frame.size(), kStallTimeoutMs)) {
    Close();
    throw EClientChannelError("Falha ao enviar mensagem ao cliente.");
  }
}

bool TWebSocketChannel::WaitForInput(int timeout_ms) {
  std::lock_guard<std::mutex> lock(read_mu_);
  if (Available() > 0) return true;
  return Fill(timeout_ms) == TFill::Data;
}

}  // namespace lumora
