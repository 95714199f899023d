#include "app/service_notify.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <chrono>

namespace lumora {
namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A status line must stay one line of the notification.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

TServiceNotifier::TServiceNotifier() {
  uint64_t usec = 0;
  // Half the interval: a ping late by a whole poll still arrives in time.
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) heartbeat_ms_ = static_cast<int>(std::max<uint64_t>(usec / 2000, 1));
}

void TServiceNotifier::Send(const std::string& text) { sd_notify(0, text.c_str()); }

void TServiceNotifier::Ready(const std::string& status) { Send("READY=1\nSTATUS=" + OneLine(status)); }

void TServiceNotifier::Status(const std::string& status) { Send("STATUS=" + OneLine(status)); }

void TServiceNotifier::Stopping(const std::string& status) { Send("STOPPING=1\nSTATUS=" + OneLine(status)); }

void TServiceNotifier::Heartbeat() {
  if (heartbeat_ms_ <= 0) return;
  const int64_t now = SteadyMs();
  int64_t last = last_heartbeat_ms_.load();
  if (now - last < heartbeat_ms_ / 2) return;
  if (!last_heartbeat_ms_.compare_exchange_strong(last, now)) return;  // another thread just sent it
  Send("WATCHDOG=1");
}

}  // namespace lumora
