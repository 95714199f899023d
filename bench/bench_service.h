#pragma once
// The service under measurement: the staged executable started as an
// operator starts it, from a temporary copy of the staged install tree (its
// own port, printer setting and stand-in library settings), plus the local
// back office when a run needs the sales API. Readers of the process's
// memory and CPU time from /proc. Used by the benchmark runner's one thread.
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/process.h"
#include "support/test_support.h"

namespace lumora::bench {

struct TProcStatus {
  long rss_kb = 0;  // VmRSS
  long hwm_kb = 0;  // VmHWM, the peak since start
  int threads = 0;
};

TProcStatus ReadProcStatus(pid_t pid);
// User + system CPU time of a process so far, in milliseconds.
double ReadCpuMs(pid_t pid);
double NowMs();

class TBenchService {
 public:
  // stage: the staged install tree (with '/'); sim_settings: the stand-in
  // library's settings file text.
  TBenchService(const std::string& stage, const std::string& sim_settings, const std::string& printer);
  ~TBenchService();

  // Starts the executable and waits until a WebSocket client gets through;
  // returns the milliseconds from the spawn to that moment, or nullopt.
  std::optional<double> Start();
  void Stop();

  pid_t Pid() const { return child_ ? child_->Pid() : -1; }
  int Port() const { return port_; }
  const std::string& Tree() const { return tree_.path(); }
  std::string CaFile() const { return tree_.path() + "Certificado/ca_cert.pem"; }

  // The back office as a child process; its base URL, or "" when it did not
  // come up.
  std::string StartBackOffice(const std::string& exe);

 private:
  test::TempDir tree_;
  test::TempDir backoffice_data_;
  int port_ = 0;
  std::optional<TChildProcess> child_;
  std::optional<TChildProcess> backoffice_;
};

}  // namespace lumora::bench
