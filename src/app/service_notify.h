#pragma once
// TServiceNotifier: what the service tells its service manager (systemd,
// through the socket NOTIFY_SOCKET names): READY=1 once it listens and has
// read its journal, STATUS= lines, STOPPING=1, and WATCHDOG=1 from the loops
// that show the service works (the listener's, or the service thread's while
// paused without a listener), never from a timer of its own, so a hung loop
// stops the pings and the service manager restarts the service. Without
// NOTIFY_SOCKET every call does nothing. Owned by the service object; any
// thread.
#include <atomic>
#include <cstdint>
#include <string>

namespace lumora {

class TServiceNotifier {
 public:
  // Reads the watchdog interval the service manager set (WATCHDOG_USEC for
  // this process), once.
  TServiceNotifier();

  void Ready(const std::string& status);
  void Status(const std::string& status);
  void Stopping(const std::string& status);
  // WATCHDOG=1, at most once per half interval however often it is called.
  void Heartbeat();
  // How often a loop must wake up to call Heartbeat in time; 0 without a
  // watchdog.
  int HeartbeatIntervalMs() const { return heartbeat_ms_; }

 private:
  void Send(const std::string& text);
  int heartbeat_ms_ = 0;
  std::atomic<int64_t> last_heartbeat_ms_{0};
};

}  // namespace lumora
