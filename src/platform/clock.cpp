/*
 * Keeps the process clock in an atomic pointer that starts at a static SystemClock, so Get needs
 * no lock. ManualClock guards its wall time, monotonic count and optional fixed offset with one
 * mutex, so Now and the setters may run on different threads.
 */
#include "platform/clock.h"

#include <chrono>
#include <cmath>

namespace lumora {
namespace {
SystemClock g_system_clock;
std::atomic<Clock*> g_clock{&g_system_clock};
}  // namespace

Clock& Clock::Get() { return *g_clock.load(std::memory_order_acquire); }

Clock* Clock::Install(Clock* clock) {
  // nullptr installs the system clock, and a previous system clock is returned as nullptr, so
  // ScopedClock handing back its saved value returns to the system clock.
  Clock* previous = g_clock.exchange(clock ? clock : &g_system_clock, std::memory_order_acq_rel);
  return previous == &g_system_clock ? nullptr : previous;
}

TDateTime SystemClock::Now() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return UnixToLocal(ms / 1000, static_cast<int>(ms % 1000));
}

int64_t SystemClock::MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TDateTime ManualClock::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

int64_t ManualClock::MonotonicMs() {
  std::lock_guard<std::mutex> lock(mu_);
  return mono_ms_;
}

int64_t ManualClock::UtcOffsetSeconds(TDateTime local) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (fixed_offset_) return offset_;
  }
  return lumora::UtcOffsetSeconds(local);
}

void ManualClock::Set(TDateTime value) {
  std::lock_guard<std::mutex> lock(mu_);
  // The wall step is rounded to milliseconds, and only a forward step moves the monotonic count:
  // setting one hour later adds 3600000, setting back leaves it.
  int64_t delta = std::llround((value - now_) * 86400000.0);
  now_ = value;
  if (delta > 0) mono_ms_ += delta;
}

void ManualClock::AdvanceMs(int64_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ += static_cast<double>(ms) / 86400000.0;
  mono_ms_ += ms;
}

void ManualClock::SetUtcOffsetSeconds(int64_t offset) {
  std::lock_guard<std::mutex> lock(mu_);
  fixed_offset_ = true;
  offset_ = offset;
}

}  // namespace lumora
