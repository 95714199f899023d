#pragma once
// Child processes started without a shell: the program path and its
// arguments go to the kernel as they are, so blanks and quotes inside an
// argument never split it. TChildProcess owns one child from its start until
// it has been reaped; the destructor kills and reaps a child that is still
// running so that no zombie stays behind. One object is used by one thread.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

class TChildProcess {
 public:
  enum class TWaitResult { Exited, TimedOut, Failed };

  // Starts argv[0] (a path; no PATH search) with argv as its argument list,
  // the caller's environment and current folder. The child starts with an
  // empty signal mask and default signal dispositions (the service blocks its
  // control signals in every thread), stdin from /dev/null, stdout and stderr
  // shared with the caller, no other descriptor inherited, and in a process
  // group of its own. Throws std::system_error when it cannot be started.
  static TChildProcess Spawn(const std::vector<std::string>& argv);

  TChildProcess(TChildProcess&& other) noexcept;
  TChildProcess& operator=(TChildProcess&& other) noexcept;
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  ~TChildProcess();

  // Waits up to timeout_ms for the child to end. Exited: ExitCode() is its
  // exit status, or 128 + the signal number when a signal ended it. Failed:
  // the wait itself failed (errno is kept in LastError()).
  TWaitResult Wait(int64_t timeout_ms);
  // Sends SIGKILL to the child's process group (the child and whatever it
  // started). True when the signal was delivered or the child has already
  // ended.
  bool Kill();

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && !reaped_; }
  int ExitCode() const { return exit_code_; }
  int LastError() const { return last_error_; }

 private:
  explicit TChildProcess(pid_t pid) : pid_(pid) {}
  bool TryReap(bool& ended);
  void Discard();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_code_ = 0;
  int last_error_ = 0;
};

}  // namespace lumora
