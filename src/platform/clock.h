#pragma once
// The one clock of the process. Code asks Clock::Get() for the local time and
// for a monotonic count; tests install a ManualClock to set and move time.
// Thread-safe: Get() may be called from any thread; Install() only while no
// other thread uses the clock (test set-up and tear-down).
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/datetime.h"

namespace lumora {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TDateTime Now() = 0;             // local wall time
  virtual int64_t MonotonicMs() = 0;       // for deadlines and time-outs
  virtual int64_t UtcOffsetSeconds(TDateTime local) { return lumora::UtcOffsetSeconds(local); }

  static Clock& Get();
  // Installs a clock (nullptr restores the system clock). Returns the previous one.
  static Clock* Install(Clock* clock);
};

class SystemClock : public Clock {
 public:
  TDateTime Now() override;
  int64_t MonotonicMs() override;
};

// A clock that stands still until a test moves it. The monotonic count moves
// with the wall time.
class ManualClock : public Clock {
 public:
  explicit ManualClock(TDateTime start) : now_(start) {}
  TDateTime Now() override;
  int64_t MonotonicMs() override;
  int64_t UtcOffsetSeconds(TDateTime local) override;
  void Set(TDateTime value);
  void AdvanceMs(int64_t ms);
  void SetUtcOffsetSeconds(int64_t offset);  // default: the process time zone

 private:
  std::mutex mu_;
  TDateTime now_;
  int64_t mono_ms_ = 0;
  bool fixed_offset_ = false;
  int64_t offset_ = 0;
};

// Installs a clock for the life of a scope (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock* clock) : previous_(Clock::Install(clock)) {}
  ~ScopedClock() { Clock::Install(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace lumora
