#pragma once
// TWebSocketChannel: one WebSocket connection over a byte stream: the opening
// handshake, the reads of the stream and the connection's inbox, and the
// frame encoder. It is the client channel of its connection (TClientChannel).
//
// Owned by the connection. The connection's thread runs the handshake and
// then starts the reader thread (StartReader). One thread at a time reads
// the stream: whoever holds the read turn (under inbox_mu_), which owns the
// read buffer (in_, in_pos_) and the stream's reading side between messages.
// A thread that waits for a message (DecodeWebSocketFrame, WaitForInput) with
// an empty inbox reads the stream itself, so a request and its answer need
// no hand-over between threads. While no thread has waited for a message for
// kReaderGraceMs (the connection's thread is busy in a library or sales API
// call), the reader thread reads: it answers pings and close frames (so a
// client's keepalive is answered meanwhile) and pushes every whole data
// message into the inbox, and gives the turn back after a message once a
// thread waits again. Control frames are answered by whichever thread reads.
// Any thread may send or close; the write lock makes each frame, the pongs
// among them, leave whole. The inbox is bounded: the reader stops reading
// while it holds kInboxMessages messages or kMaxMessageBytes bytes. A message
// is counted by the bytes that have arrived, as they arrive (never by what a
// header announces), then by twice its text once whole (the text and what is
// parsed from it), until the thread that took it releases it
// (ReleaseMessages). The first kReserveBytes of what a connection's messages
// hold come from the connection's own reserve; only the rest draws on the
// shared incoming budget, and a message that does must be whole within
// kSharedGraceMs plus kSharedMsPerMiB per MiB arrived from its first byte
// (close 1009 otherwise), so a client trickling a large message cannot sit
// on the budget. A gzip message is inflated against the same counts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "platform/mutex.h"

#include "transport/transport_stats.h"
#include "transport/client_channel.h"
#include "transport/byte_stream.h"

namespace lumora {

// The bytes all connections' incoming messages may hold at once beyond each
// connection's own reserve, shared by the channels of one listener (any
// thread). Connections without a live session may hold half of it between
// them, so those with one always find the other half.
class TIncomingBudget {
 public:
  explicit TIncomingBudget(size_t cap) : cap_(cap), sessionless_cap_(cap / 2) {}
  // False, taking nothing, when n more bytes would pass the cap (or, for a
  // connection without a session, the half of it such connections share).
  bool Take(size_t n, bool sessionless = false) {
    if (sessionless && !TakeFrom(sessionless_used_, sessionless_cap_, n)) return false;
    if (TakeFrom(used_, cap_, n)) return true;
    if (sessionless) sessionless_used_.fetch_sub(n);
    return false;
  }
  // Gives back what Take took with the same sessionless.
  void Give(size_t n, bool sessionless = false) {
    used_.fetch_sub(n);
    if (sessionless) sessionless_used_.fetch_sub(n);
  }
  // As much of n as is left; how much that was.
  size_t TakeUpTo(size_t n) {
    size_t used = used_.load(), got;
    do got = std::min(n, cap_ - used);
    while (got > 0 && !used_.compare_exchange_weak(used, used + got));
    return got;
  }
  size_t Cap() const { return cap_; }
  size_t Used() const { return used_.load(); }
  size_t SessionlessUsed() const { return sessionless_used_.load(); }

 private:
  static bool TakeFrom(std::atomic<size_t>& used_of, size_t cap, size_t n) {
    size_t used = used_of.load();
    do {
      if (n > cap - used) return false;
    } while (!used_of.compare_exchange_weak(used, used + n));
    return true;
  }
  const size_t cap_;
  const size_t sessionless_cap_;
  std::atomic<size_t> used_{0};
  std::atomic<size_t> sessionless_used_{0};
};

// What one incoming message holds, and where from: the connection's own
// reserve first, the shared budget beyond it.
struct TMessageHold {
  size_t reserve = 0;
  size_t shared = 0;
  bool sessionless = false;  // how the shared part was taken
  size_t Total() const { return reserve + shared; }
};

class TWebSocketChannel : public TClientChannel {
 public:
  using TLogFn = std::function<void(const std::string&)>;
  using TClosedFn = std::function<void(TWebSocketChannel*)>;

  // Messages the inbox holds before the reader waits for the connection's
  // thread to take one.
  static constexpr size_t kInboxMessages = 32;
  // How long no thread waits for a message before the reader thread reads.
  static constexpr int kReaderGraceMs = 10;
  // What a connection's messages may hold without drawing on the shared
  // budget: far above any ordinary request of the protocol.
  static constexpr size_t kReserveBytes = 64 * 1024;
  // How long a message that draws on the shared budget may take, from its
  // first byte: this, and kSharedMsPerMiB more per MiB that has arrived.
  static constexpr int kSharedGraceMs = 10000;
  static constexpr int kSharedMsPerMiB = 1000;

  // log receives the service log lines of this connection (may be empty).
  TWebSocketChannel(TByteStream& stream, TLogFn log);
  // Closes the connection and joins the reader.
  ~TWebSocketChannel() override;
  TWebSocketChannel(const TWebSocketChannel&) = delete;
  TWebSocketChannel& operator=(const TWebSocketChannel&) = delete;

  // Runs once, when the connection ends (any thread, any cause).
  void SetOnClosed(TClosedFn on_closed) { on_closed_ = std::move(on_closed); }
  // Origins an upgrade request may name (OriginAllowed), and the port the
  // listener serves. Set before the handshake, by the listener.
  void SetAllowedOrigins(std::vector<std::string> origins, int own_port = 0) {
    allowed_origins_ = std::move(origins);
    own_port_ = own_port;
  }
  // The shared budget a message being read draws on beyond the connection's
  // reserve (null: no bound). It must outlive the channel.
  void SetIncomingBudget(TIncomingBudget* budget) { budget_ = budget; }
  // Where what this channel refuses is counted (may stay null). Before the
  // handshake.
  void SetStats(TTransportStats* stats) { stats_ = stats; }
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
  enum class TTurn { None, Reader, Taker };  // who reads the stream
  struct TInboxEntry {
    std::string text;
    TMessageHold hold;  // held until released
  };
  // A taker's time limit for the start of a message: what the stream's
  // timed-out waits used of it (a scripted stream's time is not the clock's)
  // and the clock's deadline, whichever ends first.
  struct TLimit {
    int left_ms;  // < 0: none
    std::chrono::steady_clock::time_point deadline;
    int Rest() const;
  };

  // ---- the waiting threads (takers) ----
  // Waits until the inbox holds a message, reading the stream while no other
  // thread does; pops the message into take when it is not null.
  TReadResult AwaitMessage(int timeout_ms, TInboxEntry* take);
  // The end of AwaitMessage (inbox_mu_ held).
  TReadResult Leave(bool timed_out, TInboxEntry* take) LUMORA_REQUIRES(inbox_mu_);
  bool HasRoom() const LUMORA_REQUIRES(inbox_mu_);

  // ---- the reader thread ----
  void RunReader();
  // Waits until the reader may read (no taker for kReaderGraceMs, room in the
  // inbox) and takes the read turn; false once the connection has ended.
  bool TakeReadTurn();
  // Queues what the reader read; false (the turn given back) when a taker
  // waits, the inbox is full or the connection has ended.
  bool QueueAndKeepTurn(std::string& text, TMessageHold& hold);

  // ---- the read turn's holder (and the handshake before it) ----
  // Reads frames until one data message is whole (text empty when it did not
  // convert); answers control frames on the way. Timeout when limit (null:
  // none) ran out before a data frame began; Closed when the connection has
  // ended (closed by now).
  TFill ReadMessage(std::string& text, TMessageHold& hold, TLimit* limit);
  // Between messages: waits for the first bytes of a frame within limit;
  // gives memory back once the client has been silent kIdleTrimMs.
  TFill AwaitFrame(TLimit* limit);
  // Reads a control frame's payload and answers it; false when it ended the
  // connection.
  bool HandleControlFrame(uint8_t opcode, bool fin, uint64_t len, bool masked);
  size_t Available() const { return in_.size() - in_pos_; }
  TFill Fill(int timeout_ms);
  // After kIdleTrimMs of silence between messages: the read buffers, the
  // stream's and the reading thread's unused stack go back to the system.
  void ReleaseIdleMemory();
  // Inside a message: waits (kStallTimeoutMs at most per wait, and not past
  // the message's deadline) until n bytes are buffered; false when the
  // connection has ended (a stall or the deadline ends it).
  bool Need(size_t n);
  uint64_t TakeBigEndian(size_t n);
  // Appends len payload bytes to into, unmasked with mask when it is not null,
  // each piece counted in hold (when not null) before it is kept.
  bool ReadPayload(std::string& into, uint64_t len, const uint8_t* mask, TMessageHold* hold);
  // Counts n more bytes in hold: the reserve first, then the shared budget;
  // false (nothing more taken) when the shared budget refuses them.
  bool Grow(TMessageHold& hold, size_t n);
  // Gives n of hold's bytes back, the shared ones first.
  void Shrink(TMessageHold& hold, size_t n);
  // Sends close 1009 for the shared budget, with its log line.
  void RefuseForBudget();
  void Drop(const std::string& log_line);
  // Sends a close frame with code and ends the connection with a log line.
  void Refuse(uint16_t code, const std::string& log_line);
  // Writes one whole frame; a failed write ends the connection (false).
  bool WriteFrame(const std::string& bytes);
  void Log(const std::string& line) const;
  void GiveBack(TMessageHold& hold);

  TByteStream& stream_;
  TLogFn log_;
  TClosedFn on_closed_;
  std::vector<std::string> allowed_origins_;
  int own_port_ = 0;
  TIncomingBudget* budget_ = nullptr;
  // The connection's own reserve: what its messages hold up to kReserveBytes.
  TIncomingBudget reserve_{kReserveBytes};
  // The message being read (the read turn's holder): when its first byte
  // came (Clock::MonotonicMs), what it holds, and its bytes so far.
  int64_t message_start_ms_ = 0;
  const TMessageHold* message_hold_ = nullptr;
  size_t message_arrived_ = 0;
  TTransportStats* stats_ = nullptr;
  size_t last_message_bytes_ = 0;
  std::atomic<bool> closed_{false};
  mutable TMutex lease_mu_;
  std::shared_ptr<const std::atomic<bool>> session_lease_ LUMORA_GUARDED_BY(lease_mu_);
  std::mutex write_mu_;  // one frame written at a time
  std::thread reader_;
  // Received bytes, in_pos_ the first unread, and the silence seen between
  // messages: the handshake's, then the read turn's holder's alone (the turn
  // changes hands under inbox_mu_, at the end of a message).
  std::string in_;
  size_t in_pos_ = 0;
  std::unique_ptr<char[]> chunk_;  // what one read takes, kPayloadChunkBytes
  int quiet_ms_ = 0;               // timed-out waits since the last bytes
  bool idle_released_ = false;     // memory given back in this silence

  TMutex inbox_mu_;
  // A message came, one was taken, the read turn is free, or the end.
  std::condition_variable inbox_cv_;
  std::condition_variable reader_cv_;  // the reader may read, or the end
  std::deque<TInboxEntry> inbox_ LUMORA_GUARDED_BY(inbox_mu_);
  TTurn turn_ LUMORA_GUARDED_BY(inbox_mu_) = TTurn::None;
  int takers_ LUMORA_GUARDED_BY(inbox_mu_) = 0;  // threads waiting for a message
  // When the last taker left; the reader reads kReaderGraceMs after it.
  std::chrono::steady_clock::time_point takers_left_ LUMORA_GUARDED_BY(inbox_mu_);
  // The reader waits without a time-out: a taker leaving or room wakes it.
  bool reader_parked_ LUMORA_GUARDED_BY(inbox_mu_) = false;
  // Set last in Close, after the close callback: what Close did is done when
  // a reader of the inbox sees the end.
  bool ended_ LUMORA_GUARDED_BY(inbox_mu_) = false;
  size_t inbox_bytes_ LUMORA_GUARDED_BY(inbox_mu_) = 0;
  // What the messages taken from the inbox and not yet released hold.
  // (by their sessionless: [0] with a session, [1] without).
  TMessageHold taken_[2] LUMORA_GUARDED_BY(inbox_mu_) = {{0, 0, false}, {0, 0, true}};
};

}  // namespace lumora
