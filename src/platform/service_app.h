#pragma once
// The service-manager bridge: a small service framework for Linux. A TService
// subclass supplies the lifecycle handlers; TServiceApplication runs it in the
// foreground (systemd supervises it in production, a terminal in development),
// turns signals into control requests (SIGTERM/SIGINT stop, SIGUSR1 pause,
// SIGUSR2 continue) and installs or removes the systemd unit.
//
// Threads: everything here runs on the thread that calls Run (the service
// thread). The control signals are blocked in every thread of the process,
// so they must be blocked (BlockControlSignals) before the first thread starts;
// ProcessRequests picks them up with sigtimedwait.
#include <atomic>
#include <string>
#include <vector>

namespace lumora {

class TService {
 public:
  enum class Status { Stopped, Running, Paused };
  virtual ~TService() = default;

  // The name of the unit (and of the service).
  virtual std::string Name() const = 0;
  // The unit's Description= line (empty: none).
  virtual std::string Description() const { return ""; }
  // The account the unit runs the service as (empty: root).
  virtual std::string ServiceUser() const { return ""; }

  virtual void ServiceStart(bool& started) { started = true; }
  virtual void ServiceStop(bool& stopped) { stopped = true; }
  virtual void ServicePause(bool& paused) { paused = true; }
  virtual void ServiceContinue(bool& continued) { continued = true; }
  // Default: process requests every 100 ms until terminated.
  virtual void ServiceExecute();
  virtual void ServiceAfterInstall() {}

  // Handles the pending control requests without waiting (wait_ms = 0) or
  // waiting up to wait_ms for the first one.
  void ProcessRequests(int wait_ms = 0);
  bool Terminated() const { return terminated_.load(); }
  // Asks the run loop to stop, as a stop request would (tests, other threads).
  // A non-zero exit_code becomes the process's exit code, so that the service
  // manager sees a failure and restarts the service.
  void RequestStop(int exit_code = 0) {
    if (exit_code != 0) exit_code_.store(exit_code);
    stop_requested_.store(true);
  }

 private:
  friend class TServiceApplication;
  void Dispatch(int signo);
  std::atomic<bool> terminated_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<int> exit_code_{0};
  std::atomic<Status> status_{Status::Stopped};
};

// Where the systemd unit goes: $LUMORA_SYSTEMD_DIR, else /etc/systemd/system.
std::string SystemdUnitDir();
std::string SystemdUnitPath(const std::string& service_name);

class TServiceApplication {
 public:
  // Blocks SIGTERM, SIGINT, SIGUSR1, SIGUSR2 in the calling thread (and so in
  // every thread it starts later).
  static void BlockControlSignals();

  // Runs the service: "/install", "/uninstall" (also "-" or "--" and any
  // letter case) and "/silent"; "/unit" prints the unit for this executable,
  // "/unit=<folder>" for the executable installed in that folder (the package
  // build). Without them the service is started and its ServiceExecute runs
  // until a stop request. Returns the process exit code.
  static int Run(TService& service, const std::vector<std::string>& args);

  // The unit text for an executable path, run as user (empty: root), with
  // the service's description.
  static std::string UnitText(const TService& service, const std::string& exe_path, const std::string& user);
  // Sets or replaces the Description= line of an existing unit; false when
  // the unit does not exist or cannot be written.
  static bool WriteUnitDescription(const std::string& unit_path, const std::string& description);
};

}  // namespace lumora
