#pragma once
// A byte stream that plays a script: chunks of bytes as they would arrive,
// and silences that last a given number of milliseconds. Time passes only in
// the script: a read whose time-out is shorter than the silence ahead times
// out and shortens it (and moves a ManualClock along, if one is given), so
// stalls and deadlines run without waiting. A gate holds reads, for real,
// until the test opens it (OpenGate), so a test knows which bytes a thread
// has read by then. After the script the peer has closed, unless HoldOpen()
// was called (then reads time out, and a read without time-out waits until
// Close).
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "transport/byte_stream.h"

namespace lumora::test {

class TScriptedStream : public TByteStream {
 public:
  explicit TScriptedStream(ManualClock* clock = nullptr) : clock_(clock) {}

  TScriptedStream& Bytes(std::string bytes) {
    steps_.push_back({std::move(bytes), 0});
    return *this;
  }
  TScriptedStream& Silence(int ms) {
    steps_.push_back({"", ms});
    return *this;
  }
  TScriptedStream& Gate() {
    steps_.push_back({"", 0, true});
    return *this;
  }
  // Opens the next gate of the script.
  void OpenGate() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++gates_opened_;
    }
    closed_cv_.notify_all();
  }
  TScriptedStream& HoldOpen() {
    hold_open_ = true;
    return *this;
  }
  void FailWrites() { fail_writes_ = true; }

  ptrdiff_t Read(void* buf, size_t len, int timeout_ms) override {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (closed_) return kClosed;
      if (steps_.empty()) {
        if (hold_open_ && timeout_ms >= 0) {
          Pass(timeout_ms);
          return 0;
        }
        if (hold_open_) {
          Block(lock, -1, [this] { return closed_; });
          return kClosed;
        }
        closed_ = true;
        return kClosed;
      }
      Step& s = steps_.front();
      if (s.gate) {
        if (gates_opened_ == 0 && !Block(lock, timeout_ms, [this] { return closed_ || gates_opened_ > 0; })) return 0;
        if (closed_) return kClosed;
        --gates_opened_;
        steps_.pop_front();
        continue;
      }
      if (s.silence_ms > 0) {
        if (timeout_ms >= 0 && timeout_ms < s.silence_ms) {
          s.silence_ms -= timeout_ms;
          Pass(timeout_ms);
          return 0;
        }
        Pass(s.silence_ms);
        steps_.pop_front();
        continue;
      }
      if (s.bytes.empty()) {
        steps_.pop_front();
        continue;
      }
      size_t n = std::min(len, s.bytes.size());
      s.bytes.copy(static_cast<char*>(buf), n);
      s.bytes.erase(0, n);
      if (s.bytes.empty()) steps_.pop_front();
      return static_cast<ptrdiff_t>(n);
    }
  }

  bool Write(const void* buf, size_t len, int) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_ || fail_writes_) return false;
      written_.append(static_cast<const char*>(buf), len);
    }
    closed_cv_.notify_all();
    return true;
  }

  void Close() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    closed_cv_.notify_all();
  }

  void ReleaseIdleBuffers() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++idle_releases_;
  }
  int IdleReleases() const {
    std::lock_guard<std::mutex> lock(mu_);
    return idle_releases_;
  }

  // Waits (bounded) until a read waits at a gate or at the end of the script.
  bool WaitBlocked() {
    std::unique_lock<std::mutex> lock(mu_);
    return closed_cv_.wait_for(lock, std::chrono::seconds(20), [&] { return blocked_reads_ > 0; });
  }
  // Waits (bounded) until at least n bytes have been written.
  bool WaitWritten(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return closed_cv_.wait_for(lock, std::chrono::seconds(20), [&] { return written_.size() >= n; });
  }
  bool Closed() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

  std::string Written() const {
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
  }
  // Bytes of the script not read yet.
  size_t Unread() const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const auto& s : steps_) n += s.bytes.size();
    return n;
  }

 private:
  struct Step {
    std::string bytes;
    int silence_ms;
    bool gate = false;
  };
  // Waits for real (timeout_ms < 0: without limit) until done(); false when
  // the time ran out.
  template <class TDone>
  bool Block(std::unique_lock<std::mutex>& lock, int timeout_ms, TDone done) {
    ++blocked_reads_;
    closed_cv_.notify_all();
    bool ok = true;
    if (timeout_ms < 0) closed_cv_.wait(lock, done);
    else ok = closed_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
    --blocked_reads_;
    return ok;
  }
  void Pass(int ms) {
    if (clock_) clock_->AdvanceMs(ms);
  }

  ManualClock* clock_;
  mutable std::mutex mu_;
  std::condition_variable closed_cv_;  // closed, bytes written, a gate opened or a read blocked
  std::deque<Step> steps_;
  std::string written_;
  bool closed_ = false;
  bool hold_open_ = false;
  bool fail_writes_ = false;
  int idle_releases_ = 0;
  int gates_opened_ = 0;
  int blocked_reads_ = 0;
};

// A frame as a client writes it: FIN flag, opcode, optional 4-byte mask.
inline std::string ClientFrame(bool fin, int opcode, const std::string& payload, const std::string& mask = "") {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const uint64_t n = payload.size();
  const char mask_bit = mask.empty() ? 0 : static_cast<char>(0x80);
  if (n <= 125) {
    f += static_cast<char>(mask_bit | static_cast<char>(n));
  } else if (n <= 65535) {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xFF);
  }
  f += mask;
  for (size_t i = 0; i < payload.size(); ++i)
    f += mask.empty() ? payload[i] : static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

// A frame header that announces a payload length without carrying it.
inline std::string HeaderOnly(bool fin, int opcode, uint64_t len) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  f += static_cast<char>(127);
  for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((len >> shift) & 0xFF);
  return f;
}

}  // namespace lumora::test
