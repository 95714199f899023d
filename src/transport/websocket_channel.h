#pragma once
// TWebSocketChannel: one WebSocket connection over a byte stream: the opening
// handshake, then a reader that owns every read of the stream and the
// connection's inbox, and the frame encoder. It is the client channel of its
// connection (TClientChannel).
//
// Owned by the connection. The connection's thread runs the handshake and
// then starts the reader thread (StartReader). From then on the reader reads
// the stream at all times: it answers pings and close frames itself (so a
// client's keepalive is answered while the connection's thread is busy in a
// library or sales API call) and pushes every whole data message into the
// inbox, from which the connection's thread takes them (DecodeWebSocketFrame,
// WaitForInput). Any thread may send or close; the write lock makes each
// frame, the reader's pongs among them, leave whole. The inbox is bounded: the
// reader stops reading while it holds kInboxMessages messages or
// kMaxMessageBytes bytes. A message holds twice its size of the shared
// incoming budget (its text and what is parsed from it) from its first frame
// until the thread that took it releases it (ReleaseMessages), so the budget
// bounds what clients make the service hold, not only what is being read.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"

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

  // Messages the inbox holds before the reader waits for the connection's
  // thread to take one.
  static constexpr size_t kInboxMessages = 32;

  // log receives the service log lines of this connection (may be empty).
  TWebSocketChannel(TByteStream& stream, TLogFn log);
  // Closes the connection and joins the reader.
  ~TWebSocketChannel() override;
  TWebSocketChannel(const TWebSocketChannel&) = delete;
  TWebSocketChannel& operator=(const TWebSocketChannel&) = delete;

  // Runs once, when the connection ends (any thread, any cause).
  void SetOnClosed(TClosedFn on_closed) { on_closed_ = std::move(on_closed); }
  // Origins a browser's upgrade request may name (empty: any). Set before
  // the handshake, by the listener.
  void SetAllowedOrigins(std::vector<std::string> origins) { allowed_origins_ = std::move(origins); }
  // The shared budget a message being read draws on (null: none). It must
  // outlive the channel.
  void SetIncomingBudget(TIncomingBudget* budget) { budget_ = budget; }
  // Bytes of the last message taken from the inbox (the taking thread).
  size_t LastMessageBytes() const { return last_message_bytes_; }

  // Reads the upgrade request up to its empty line and answers it. The whole
  // request must arrive before deadline_ms (Clock::MonotonicMs); otherwise, or
  // when it grows beyond kMaxHandshakeBytes, the connection is closed, logged,
  // and false is returned. A request that is no valid upgrade gets HTTP 400
  // (426 for another protocol version), one whose Origin header is present
  // and not among the allowed origins HTTP 403; either with a log line, and
  // false. Runs before StartReader, on the connection's thread.
  bool WebSocketHandshake(int64_t deadline_ms);
  // Starts the reader thread; once, after the handshake (or, in tests, on a
  // stream that starts with frames).
  void StartReader();

  // Takes the next message from the inbox, waiting up to timeout_ms (< 0:
  // until one comes or the connection ends). Messages that came before the
  // connection ended are still given out.
  TReadResult DecodeWebSocketFrame(std::string& DecodedMessage, int timeout_ms) override;
  void ReleaseMessages() override;
  void SendClientMessage(const std::string& pMsg) override;
  // Waits up to timeout_ms until the inbox holds a message.
  bool WaitForInput(int timeout_ms) override;
  bool Connected() const override { return !closed_.load(); }
  void Close() override;
  void SetSessionLease(std::shared_ptr<const std::atomic<bool>> live) override;
  // Whether the last lease set is still live (the listener's thread).
  bool HoldsLiveSession() const;

 private:
  enum class TFill { Data, Timeout, Closed };
  struct TInboxEntry {
    std::string text;
    size_t budget_bytes = 0;  // held of the shared budget until released
  };

  // ---- the reader thread (and the handshake before it) ----
  void RunReader();
  // Reads frames until one data message is whole; answers control frames on
  // the way. False when the connection has ended (closed by now).
  bool ReadMessage(std::string& text, size_t& budget_bytes);
  // Reads a control frame's payload and answers it; false when it ended the
  // connection.
  bool HandleControlFrame(uint8_t opcode, bool fin, uint64_t len, bool masked);
  // Waits while the inbox is full; false once the connection has ended.
  bool WaitForRoom();
  size_t Available() const { return in_.size() - in_pos_; }
  TFill Fill(int timeout_ms);
  // Between messages, after kIdleTrimMs of silence: the read buffers, the
  // stream's and the reader's unused stack go back to the system.
  void ReleaseIdleMemory();
  // Inside a message: waits (kStallTimeoutMs at most per wait) until n bytes
  // are buffered; false when the connection has ended (a stall ends it).
  bool Need(size_t n);
  uint64_t TakeBigEndian(size_t n);
  // Appends len payload bytes to into, unmasked with mask when it is not null.
  bool ReadPayload(std::string& into, uint64_t len, const uint8_t* mask);
  void Drop(const std::string& log_line);
  // Sends a close frame with code and ends the connection with a log line.
  void Refuse(uint16_t code, const std::string& log_line);
  // Writes one whole frame; a failed write ends the connection (false).
  bool WriteFrame(const std::string& bytes);
  void Log(const std::string& line) const;
  void GiveBack(size_t n);

  TByteStream& stream_;
  TLogFn log_;
  TClosedFn on_closed_;
  std::vector<std::string> allowed_origins_;
  TIncomingBudget* budget_ = nullptr;
  size_t last_message_bytes_ = 0;
  std::atomic<bool> closed_{false};
  mutable TMutex lease_mu_;
  std::shared_ptr<const std::atomic<bool>> session_lease_ LUMORA_GUARDED_BY(lease_mu_);
  std::mutex write_mu_;  // one frame written at a time
  std::thread reader_;
  // Received bytes, in_pos_ the first unread: the handshake's, then the
  // reader thread's alone.
  std::string in_;
  size_t in_pos_ = 0;
  std::unique_ptr<char[]> chunk_;  // what one read takes, kPayloadChunkBytes

  TMutex inbox_mu_;
  std::condition_variable inbox_cv_;  // a message came, one was taken, or the end
  std::deque<TInboxEntry> inbox_ LUMORA_GUARDED_BY(inbox_mu_);
  // Set last in Close, after the close callback: what Close did is done when
  // a reader of the inbox sees the end.
  bool ended_ LUMORA_GUARDED_BY(inbox_mu_) = false;
  size_t inbox_bytes_ LUMORA_GUARDED_BY(inbox_mu_) = 0;
  // Budget of the messages taken from the inbox and not yet released.
  size_t taken_budget_ LUMORA_GUARDED_BY(inbox_mu_) = 0;
};

}  // namespace lumora
