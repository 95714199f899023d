#pragma once
// TWebSocketChannel: one WebSocket connection over a byte stream: the opening
// handshake, the frame decoder (masked and unmasked frames, fragments, close,
// gzip binary messages) and the text frame encoder. It is the client channel
// of its connection (TClientChannel).
//
// Owned by the connection; its thread reads and writes, and any thread may
// send or close. The read lock is held for the reading of one whole message,
// the write lock for the writing of one frame; neither is held while the
// caller works on a message. Bytes that follow a message stay buffered for
// the next read.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/client_channel.h"
#include "transport/byte_stream.h"

namespace lumora {

// The bytes all connections' incoming messages may hold at once, shared by
// the channels of one listener (any thread).
class TIncomingBudget {
 public:
  explicit TIncomingBudget(size_t cap) : cap_(cap) {}
  // False, taking nothing, when n more bytes would pass the cap.
  bool Take(size_t n) {
    size_t used = used_.load();
    do {
      if (n > cap_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + n));
    return true;
  }
  void Give(size_t n) { used_.fetch_sub(n); }
  size_t Cap() const { return cap_; }
  size_t Used() const { return used_.load(); }

 private:
  const size_t cap_;
  std::atomic<size_t> used_{0};
};

class TWebSocketChannel : public TClientChannel {
 public:
  using TLogFn = std::function<void(const std::string&)>;
  using TClosedFn = std::function<void(TWebSocketChannel*)>;

  // log receives the service log lines of this connection (may be empty).
  TWebSocketChannel(TByteStream& stream, TLogFn log);

  // Runs once, when the connection ends (any thread, any cause).
  void SetOnClosed(TClosedFn on_closed) { on_closed_ = std::move(on_closed); }
  // Origins a browser's upgrade request may name (empty: any). Set before
  // the handshake, by the listener.
  void SetAllowedOrigins(std::vector<std::string> origins) { allowed_origins_ = std::move(origins); }
  // The shared budget a message being read draws on (null: none). It must
  // outlive the channel.
  void SetIncomingBudget(TIncomingBudget* budget) { budget_ = budget; }
  // Payload bytes of the last message read (the connection's thread).
  size_t LastMessageBytes() const { return last_message_bytes_; }

  // Reads the upgrade request up to its empty line and answers it. The whole
  // request must arrive before deadline_ms (Clock::MonotonicMs); otherwise, or
  // when it grows beyond kMaxHandshakeBytes, the connection is closed, logged,
  // and false is returned. A request whose Origin header is present and not
  // among the allowed origins gets HTTP 403, a log line, and false.
  bool WebSocketHandshake(int64_t deadline_ms);

  TReadResult DecodeWebSocketFrame(std::string& DecodedMessage, int timeout_ms) override;
  void SendClientMessage(const std::string& pMsg) override;
  bool WaitForInput(int timeout_ms) override;
  bool Connected() const override { return !closed_.load(); }
  void Close() override;
  void SetSessionLease(std::shared_ptr<const std::atomic<bool>> live) override;
  // Whether the last lease set is still live (the listener's thread).
  bool HoldsLiveSession() const;

 private:
  enum class TFill { Data, Timeout, Closed };

  size_t Available() const { return in_.size() - in_pos_; }
  TFill Fill(int timeout_ms);
  // Inside a message: waits (kStallTimeoutMs at most per wait) until n bytes
  // are buffered; false when the connection has ended (a stall ends it).
  bool Need(size_t n);
  uint64_t TakeBigEndian(size_t n);
  // Appends len payload bytes to into, unmasked with mask when it is not null.
  bool ReadPayload(std::string& into, uint64_t len, const uint8_t* mask);
  void Drop(const std::string& log_line);
  void RefuseTooBig();
  void WriteIgnoringErrors(const std::string& bytes);
  void Log(const std::string& line) const;

  TByteStream& stream_;
  TLogFn log_;
  TClosedFn on_closed_;
  std::vector<std::string> allowed_origins_;
  TIncomingBudget* budget_ = nullptr;
  size_t last_message_bytes_ = 0;
  std::atomic<bool> closed_{false};
  mutable std::mutex lease_mu_;
  std::shared_ptr<const std::atomic<bool>> session_lease_;  // guarded by lease_mu_
  std::mutex read_mu_;   // one whole message read at a time
  std::mutex write_mu_;  // one frame written at a time
  std::string in_;       // received bytes; in_pos_ is the first unread
  size_t in_pos_ = 0;
};

}  // namespace lumora
