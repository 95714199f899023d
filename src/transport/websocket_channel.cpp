#include "transport/websocket_channel.h"

#include <malloc.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/strings.h"
#include "transport/idle_memory.h"
#include "transport/websocket_codec.h"

namespace lumora {

namespace {
const char* const kStallLog = "Conexão encerrada: o cliente parou no meio de uma mensagem por mais de 30 segundos.";
const char* const kTooSlowLog =
    "Conexão encerrada (1009): mensagem grande recebida devagar demais (10 s mais 1 s por MiB).";
const char* const kTooBigLog = "Conexão encerrada (1009): mensagem recebida maior que o limite de 64 MiB.";
const char* const kHandshakeTimeoutLog = "Conexão encerrada: handshake WebSocket não concluído no prazo (handshake_timeout_seconds).";
const char* const kHandshakeTooBigLog = "Conexão encerrada: pedido de handshake WebSocket grande demais.";
const char* const kBadControlLog =
    "Conexão encerrada (1002): quadro de controle fragmentado ou com mais de 125 bytes recebido do cliente.";
}  // namespace

TWebSocketChannel::TWebSocketChannel(TByteStream& stream, TLogFn log) : stream_(stream), log_(std::move(log)) {
  TMutexLock lock(inbox_mu_);
  takers_left_ = std::chrono::steady_clock::now();
}

TWebSocketChannel::~TWebSocketChannel() {
  Close();
  if (reader_.joinable()) reader_.join();
  TMutexLock lock(inbox_mu_);
  for (TInboxEntry& e : inbox_) GiveBack(e.hold);
  inbox_.clear();
  for (TMessageHold& h : taken_) GiveBack(h);
}

void TWebSocketChannel::Log(const std::string& line) const {
  // A connection without a session costs a client nothing: the service log
  // limits its lines.
  if (log_) log_(HoldsLiveSession() ? line : SessionlessLogLine(line));
}

void TWebSocketChannel::GiveBack(TMessageHold& hold) { Shrink(hold, hold.Total()); }

bool TWebSocketChannel::Grow(TMessageHold& hold, size_t n) {
  const size_t own = reserve_.TakeUpTo(n);
  hold.reserve += own;
  n -= own;
  if (n == 0 || !budget_) return true;  // without a budget nothing bounds it
  // Whether the connection has a session is read when its message first
  // draws on the budget; the same pool gets the bytes back.
  if (hold.shared == 0) hold.sessionless = !HoldsLiveSession();
  if (!budget_->Take(n, hold.sessionless)) return false;
  hold.shared += n;
  return true;
}

void TWebSocketChannel::Shrink(TMessageHold& hold, size_t n) {
  const size_t shared = std::min(n, hold.shared);
  if (budget_ && shared) budget_->Give(shared, hold.sessionless);
  hold.shared -= shared;
  const size_t own = std::min(n - shared, hold.reserve);
  if (own) reserve_.Give(own);
  hold.reserve -= own;
}

void TWebSocketChannel::RefuseForBudget() {
  CountIn(stats_, &TTransportStats::incoming_budget);
  Refuse(kCloseMessageTooBig, "Conexão encerrada (1009): as mensagens recebidas passariam de " +
                                  std::to_string(budget_ ? budget_->Cap() >> 20 : 0) +
                                  " MiB em todas as conexões (max_incoming_mib).");
}

void TWebSocketChannel::Close() {
  if (closed_.exchange(true)) return;
  stream_.Close();
  if (on_closed_) on_closed_(this);
  {
    TMutexLock lock(inbox_mu_);
    ended_ = true;
  }
  inbox_cv_.notify_all();
  reader_cv_.notify_all();
}

void TWebSocketChannel::SetSessionLease(std::shared_ptr<const std::atomic<bool>> live) {
  TMutexLock lock(lease_mu_);
  session_lease_ = std::move(live);
}

bool TWebSocketChannel::HoldsLiveSession() const {
  TMutexLock lock(lease_mu_);
  return session_lease_ && session_lease_->load();
}

void TWebSocketChannel::Drop(const std::string& log_line) {
  Log(log_line);
  Close();
}

bool TWebSocketChannel::WriteFrame(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(write_mu_);
  if (closed_) return false;
  if (stream_.Write(bytes.data(), bytes.size(), kStallTimeoutMs)) return true;
  Close();
  return false;
}

void TWebSocketChannel::Refuse(uint16_t code, const std::string& log_line) {
  WriteFrame(CloseFrame(code));
  Drop(log_line);
}

// ---- the handshake ----

bool TWebSocketChannel::WebSocketHandshake(int64_t deadline_ms) {
  std::vector<std::string> lines;
  for (;;) {
    size_t eol;
    while ((eol = in_.find('\n', in_pos_)) == std::string::npos) {
      if (Available() > kMaxHandshakeBytes) {
        CountIn(stats_, &TTransportStats::handshake_refused);
        Drop(kHandshakeTooBigLog);
        return false;
      }
      int64_t left = deadline_ms - Clock::Get().MonotonicMs();
      TFill f = left > 0 ? Fill(static_cast<int>(std::min<int64_t>(left, kHandshakeTimeoutMs))) : TFill::Timeout;
      if (f == TFill::Closed) return false;
      if (f == TFill::Timeout && Clock::Get().MonotonicMs() >= deadline_ms) {
        CountIn(stats_, &TTransportStats::handshake_timeout);
        Drop(kHandshakeTimeoutLog);
        return false;
      }
    }
    std::string line = in_.substr(in_pos_, eol - in_pos_);
    in_pos_ = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      // Empty lines before the request line are skipped (RFC 9112 2.2).
      if (lines.empty()) continue;
      break;
    }
    lines.push_back(std::move(line));
  }
  const THandshakeRequest request = CheckHandshakeRequest(lines);
  if (!request.fault.empty()) {
    CountIn(stats_, &TTransportStats::handshake_refused);
    WriteFrame(HandshakeRefusedReply(request.status));
    Drop("Conexão recusada (" + std::to_string(request.status) + "): pedido de handshake WebSocket " + request.fault +
         ".");
    return false;
  }
  if (request.has_origin && !OriginAllowed(request.origin, allowed_origins_, own_port_)) {
    CountIn(stats_, &TTransportStats::origin_refused);
    WriteFrame(HandshakeForbiddenReply());
    Drop("Conexão recusada (403): origem não permitida: " + EscapeLogText(request.origin));
    return false;
  }
  return WriteFrame(HandshakeReply(GenerateSecWebSocketAccept(request.key)));
}

// ---- the reader ----

void TWebSocketChannel::StartReader() {
  {
    // The handshake was a wait for the client: the reader's grace starts now.
    TMutexLock lock(inbox_mu_);
    takers_left_ = std::chrono::steady_clock::now();
  }
  reader_ = std::thread([this] { RunReader(); });
}

void TWebSocketChannel::RunReader() {
  while (TakeReadTurn()) {
    std::string text;
    TMessageHold hold;
    bool keep = true;
    while (keep) {
      if (ReadMessage(text, hold, nullptr) != TFill::Data) {
        TMutexLock lock(inbox_mu_);
        turn_ = TTurn::None;
        return;  // the connection has ended
      }
      keep = QueueAndKeepTurn(text, hold);
    }
    // What reading touched of this thread's stack while the connection's
    // thread was busy is not needed until it is busy again.
    ReleaseUnusedStack();
  }
}

bool TWebSocketChannel::TakeReadTurn() {
  TMutexLock lock(inbox_mu_);
  const auto grace = std::chrono::milliseconds(kReaderGraceMs);
  for (;;) {
    if (ended_) return false;
    if (turn_ == TTurn::None && takers_ == 0 && HasRoom()) {
      const auto away = std::chrono::steady_clock::now() - takers_left_;
      if (away >= grace) {
        turn_ = TTurn::Reader;
        return true;
      }
      // Timed, so the many short absences of a busy connection's thread
      // (from one message to the next) wake nobody.
      lock.WaitFor(reader_cv_, std::chrono::duration_cast<std::chrono::milliseconds>(grace - away) +
                                   std::chrono::milliseconds(1));
      continue;
    }
    reader_parked_ = true;
    lock.Wait(reader_cv_);
    reader_parked_ = false;
  }
}

bool TWebSocketChannel::HasRoom() const {
  return inbox_.size() < kInboxMessages && inbox_bytes_ < kMaxMessageBytes;
}

bool TWebSocketChannel::QueueAndKeepTurn(std::string& text, TMessageHold& hold) {
  bool keep;
  {
    TMutexLock lock(inbox_mu_);
    if (text.empty()) {
      // Nothing reads an empty message (an empty frame, or one that did not
      // convert): it is not queued.
      GiveBack(hold);
    } else {
      inbox_bytes_ += text.size();
      inbox_.push_back({std::move(text), hold});
    }
    hold = {};
    keep = !ended_ && takers_ == 0 && HasRoom();
    if (!keep) turn_ = TTurn::None;
  }
  text.clear();
  inbox_cv_.notify_all();
  return keep;
}

TWebSocketChannel::TFill TWebSocketChannel::Fill(int timeout_ms) {
  if (closed_) return TFill::Closed;
  if (in_pos_ > 0 && (in_pos_ == in_.size() || in_pos_ >= 65536)) {
    in_.erase(0, in_pos_);
    in_pos_ = 0;
  }
  // Made when bytes are awaited and freed while the client is silent, so an
  // idle connection holds no read buffer.
  if (!chunk_) chunk_.reset(new char[kPayloadChunkBytes]);
  ptrdiff_t n = stream_.Read(chunk_.get(), kPayloadChunkBytes, timeout_ms);
  if (n > 0) {
    in_.append(chunk_.get(), static_cast<size_t>(n));
    quiet_ms_ = 0;
    idle_released_ = false;
    return TFill::Data;
  }
  if (n == 0) return TFill::Timeout;
  Close();
  return TFill::Closed;
}

void TWebSocketChannel::ReleaseIdleMemory() {
  in_ = std::string();
  in_pos_ = 0;
  chunk_.reset();
  stream_.ReleaseIdleBuffers();
  // The freed buffers are pages in the middle of an arena: only a trim
  // hands them back.
  ::malloc_trim(0);
  ReleaseUnusedStack();
}

int TWebSocketChannel::TLimit::Rest() const {
  if (left_ms < 0) return -1;
  const auto real = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left_ms, real)));
}

TWebSocketChannel::TFill TWebSocketChannel::AwaitFrame(TLimit* limit) {
  while (Available() == 0) {
    int wait = limit ? limit->Rest() : -1;
    const bool trim_first = !idle_released_ && (wait < 0 || kIdleTrimMs - quiet_ms_ < wait);
    if (trim_first) wait = std::max(0, kIdleTrimMs - quiet_ms_);
    const TFill f = Fill(wait);
    if (f == TFill::Closed) return f;
    if (f == TFill::Data) continue;
    if (wait < 0) {
      // A wait without limit does not time out on a sound stream.
      Close();
      return TFill::Closed;
    }
    quiet_ms_ += wait;
    if (limit) limit->left_ms = std::max(0, limit->left_ms - wait);
    if (!idle_released_ && quiet_ms_ >= kIdleTrimMs) {
      ReleaseIdleMemory();
      idle_released_ = true;
    }
    if (!trim_first) return TFill::Timeout;
  }
  return TFill::Data;
}

bool TWebSocketChannel::Need(size_t n) {
  while (Available() < n) {
    int wait = kStallTimeoutMs;
    const bool timed = message_hold_ && message_hold_->shared > 0;
    if (timed) {
      const int64_t deadline = message_start_ms_ + kSharedGraceMs +
                               static_cast<int64_t>(message_arrived_ >> 20) * kSharedMsPerMiB;
      const int64_t left = deadline - Clock::Get().MonotonicMs();
      if (left <= 0) {
        Refuse(kCloseMessageTooBig, kTooSlowLog);
        return false;
      }
      wait = static_cast<int>(std::min<int64_t>(wait, left));
    }
    TFill f = Fill(wait);
    if (f == TFill::Closed) return false;
    if (f == TFill::Timeout && (!timed || wait == kStallTimeoutMs)) {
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

bool TWebSocketChannel::ReadPayload(std::string& into, uint64_t len, const uint8_t* mask, TMessageHold* hold) {
  // The payload is unmasked while it is copied out of the read buffer: one
  // pass over it.
  size_t k = 0;
  while (len > 0) {
    if (Available() == 0 && !Need(1)) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(len, Available()));
    if (hold) {
      if (!Grow(*hold, n)) {
        RefuseForBudget();
        return false;
      }
      message_arrived_ += n;
    }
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

bool TWebSocketChannel::HandleControlFrame(uint8_t opcode, bool fin, uint64_t len, bool masked) {
  if (!fin || len > kMaxControlPayload) {
    Refuse(kCloseProtocolError, kBadControlLog);
    return false;
  }
  uint8_t key[4] = {0, 0, 0, 0};
  if (masked) {
    if (!Need(4)) return false;
    for (uint8_t& k : key) k = static_cast<uint8_t>(in_[in_pos_++]);
  }
  std::string payload;
  if (!ReadPayload(payload, len, masked ? key : nullptr, nullptr)) return false;
  if (opcode == kOpPing) return WriteFrame(EncodeFrame(kOpPong, payload));
  if (opcode == kOpPong) return true;
  // Close: answered with the client's own status code, then the end.
  WriteFrame(CloseReplyFrame(payload));
  Log("Disconectado");
  Close();
  return false;
}

TWebSocketChannel::TFill TWebSocketChannel::ReadMessage(std::string& text, TMessageHold& out_hold, TLimit* limit) {
  text.clear();
  GiveBack(out_hold);

  std::string message;
  uint8_t message_opcode = 0;
  bool first_frame = true;
  // What this message holds; given back here unless the message reaches the
  // inbox. Need() reads it for the message's deadline.
  TMessageHold hold;
  struct TEnd {
    TWebSocketChannel* channel;
    TMessageHold& hold;
    ~TEnd() {
      channel->GiveBack(hold);
      channel->message_hold_ = nullptr;
    }
  } end{this, hold};
  for (;;) {
    // Between messages (control frames aside) the client may be silent for
    // as long as it likes; inside one the stall limit holds.
    if (first_frame && Available() == 0) {
      const TFill f = AwaitFrame(limit);
      if (f != TFill::Data) return f;
    }
    if (!Need(2)) return TFill::Closed;
    const uint8_t b0 = static_cast<uint8_t>(in_[in_pos_]);
    const uint8_t b1 = static_cast<uint8_t>(in_[in_pos_ + 1]);
    in_pos_ += 2;
    const bool fin = b0 & 0x80;
    const uint8_t opcode = b0 & 0x0F;
    const bool masked = b1 & 0x80;
    uint64_t len = b1 & 0x7F;

    // Control frames may come between the fragments of a message and leave
    // it as it is.
    if (opcode == kOpClose || opcode == kOpPing || opcode == kOpPong) {
      if (!HandleControlFrame(opcode, fin, len, masked)) return TFill::Closed;
      continue;
    }
    if (first_frame) {
      message_opcode = opcode;
      first_frame = false;
      message_start_ms_ = Clock::Get().MonotonicMs();
      message_arrived_ = 0;
      message_hold_ = &hold;
    } else if (opcode != kOpContinuation) {
      // A new message replaces an unfinished one.
      Shrink(hold, message.size());
      message = std::string();
      message_opcode = opcode;
    }

    if (len == 126 || len == 127) {
      size_t n = len == 126 ? 2 : 8;
      if (!Need(n)) return TFill::Closed;
      len = TakeBigEndian(n);
    }
    if (len > kMaxMessageBytes - message.size()) {
      CountIn(stats_, &TTransportStats::message_too_large);
      Refuse(kCloseMessageTooBig, kTooBigLog);
      return TFill::Closed;
    }
    uint8_t key[4] = {0, 0, 0, 0};
    if (masked) {
      if (!Need(4)) return TFill::Closed;
      for (uint8_t& k : key) k = static_cast<uint8_t>(in_[in_pos_++]);
    }
    // Room for what has arrived of the frame, never for what its header
    // announces: a client that announces much and sends little holds little.
    const size_t need = message.size() + static_cast<size_t>(std::min<uint64_t>(len, Available()));
    if (need > message.capacity()) message.reserve(std::max(need, 2 * message.capacity()));
    if (!ReadPayload(message, len, masked ? key : nullptr, &hold)) return TFill::Closed;
    if (fin) break;
  }

  if (message.empty()) return TFill::Data;
  std::string error;
  const bool gzip = message_opcode == kOpBinary && message.size() >= 2 &&
                    static_cast<unsigned char>(message[0]) == 0x1F && static_cast<unsigned char>(message[1]) == 0x8B;
  if (gzip) {
    // Inflated piece by piece against the same counts as the bytes that came.
    const TBinaryDecode rc = DecodeBinaryMessage(message, text, error, kMaxMessageBytes,
                                                 [this, &hold](size_t n) { return Grow(hold, n); });
    if (rc == TBinaryDecode::TooBig) {
      CountIn(stats_, &TTransportStats::message_too_large);
      Refuse(kCloseMessageTooBig, kTooBigLog);
      return TFill::Closed;
    }
    if (rc == TBinaryDecode::OverBudget) {
      RefuseForBudget();
      return TFill::Closed;
    }
    Shrink(hold, message.size());
    message = std::string();
  } else if (IsValidUtf8(message)) {
    text = std::move(message);
  } else {
    error = "sequência UTF-8 inválida";
  }
  if (!error.empty()) {
    text.clear();
    CountIn(stats_, &TTransportStats::invalid_text);
    Log("Erro na conversão: " + error);
  }
  // The queued text holds twice its size from here on: the text and what is
  // parsed from it.
  const size_t target = 2 * text.size();
  if (target > hold.Total()) {
    if (!Grow(hold, target - hold.Total())) {
      RefuseForBudget();
      return TFill::Closed;
    }
  } else {
    Shrink(hold, hold.Total() - target);
  }
  out_hold = hold;
  hold = {};
  return TFill::Data;
}

// ---- the connection's side ----

TClientChannel::TReadResult TWebSocketChannel::AwaitMessage(int timeout_ms, TInboxEntry* take) {
  TLimit limit{timeout_ms, std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0))};
  {
    TMutexLock lock(inbox_mu_);
    ++takers_;
  }
  for (;;) {
    {
      TMutexLock lock(inbox_mu_);
      for (;;) {
        if (!inbox_.empty() || ended_) return Leave(false, take);
        if (turn_ == TTurn::None) break;
        // Another thread reads: what it reads comes through the inbox.
        if (timeout_ms < 0) {
          lock.Wait(inbox_cv_);
          continue;
        }
        const int rest = limit.Rest();
        if (rest <= 0) return Leave(true, take);
        lock.WaitFor(inbox_cv_, std::chrono::milliseconds(rest));
      }
      turn_ = TTurn::Taker;
    }
    std::string text;
    TMessageHold hold;
    TFill f;
    try {
      f = ReadMessage(text, hold, timeout_ms < 0 ? nullptr : &limit);
    } catch (...) {
      // The turn must not stay with a thread that has left (a failed
      // allocation, a throwing log): the others would wait for it forever.
      {
        TMutexLock lock(inbox_mu_);
        turn_ = TTurn::None;
        Leave(true, nullptr);
      }
      inbox_cv_.notify_all();
      throw;
    }
    bool more_takers;
    {
      TMutexLock lock(inbox_mu_);
      turn_ = TTurn::None;
      more_takers = takers_ > 1;
      if (f == TFill::Data && !text.empty()) {
        inbox_bytes_ += text.size();
        inbox_.push_back({std::move(text), hold});
      } else if (f == TFill::Data) {
        GiveBack(hold);  // nothing reads an empty message
      } else if (f == TFill::Timeout) {
        if (more_takers) inbox_cv_.notify_all();
        return Leave(true, take);
      } else {
        // Ended: Close may still be running on another thread; the end is
        // seen once it is done.
        while (!ended_) lock.Wait(inbox_cv_);
      }
    }
    if (more_takers) inbox_cv_.notify_all();  // the turn is free
  }
}

TClientChannel::TReadResult TWebSocketChannel::Leave(bool timed_out, TInboxEntry* take) {
  if (--takers_ == 0) {
    takers_left_ = std::chrono::steady_clock::now();
    if (reader_parked_) reader_cv_.notify_all();
  }
  if (timed_out && inbox_.empty()) return TReadResult::Timeout;
  if (inbox_.empty()) return TReadResult::Closed;
  if (take) {
    *take = std::move(inbox_.front());
    inbox_.pop_front();
    inbox_bytes_ -= take->text.size();
    TMessageHold& into = taken_[take->hold.sessionless];
    into.reserve += take->hold.reserve;
    into.shared += take->hold.shared;
    if (reader_parked_) reader_cv_.notify_all();  // room
  }
  return TReadResult::Message;
}

TClientChannel::TReadResult TWebSocketChannel::DecodeWebSocketFrame(std::string& DecodedMessage, int timeout_ms) {
  DecodedMessage.clear();
  TInboxEntry entry;
  const TReadResult r = AwaitMessage(timeout_ms, &entry);
  if (r != TReadResult::Message) return r;
  last_message_bytes_ = entry.text.size();
  DecodedMessage = std::move(entry.text);
  return TReadResult::Message;
}

void TWebSocketChannel::ReleaseMessages() {
  TMessageHold holds[2];
  {
    TMutexLock lock(inbox_mu_);
    for (int i = 0; i < 2; ++i) {
      holds[i] = taken_[i];
      taken_[i] = {};
    }
  }
  for (TMessageHold& h : holds) GiveBack(h);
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
  return AwaitMessage(timeout_ms, nullptr) == TReadResult::Message;
}

}  // namespace lumora
