#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

extern char** environ;

namespace lumora {
namespace {

// RAII for the spawn attribute objects, which must be destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

int StatusToExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

// A descriptor that becomes readable when the process ends; -1 when the
// kernel or a seccomp filter refuses pidfd_open (then the wait polls).
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

TChildProcess TChildProcess::Spawn(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) throw std::system_error(ENOENT, std::generic_category());
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnSetup s;
  sigset_t empty_mask, all_signals;
  sigemptyset(&empty_mask);
  sigfillset(&all_signals);
  int rc = posix_spawnattr_setsigmask(&s.attr, &empty_mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &all_signals);
  // Own process group: a Ctrl-C meant for the service does not cut a job
  // short, and a time-out kill reaches everything the child started.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&s.attr, 0);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1);
  if (rc != 0) throw std::system_error(rc, std::generic_category());

  pid_t pid = -1;
  rc = posix_spawn(&pid, args[0], &s.actions, &s.attr, args.data(), environ);
  if (rc != 0) throw std::system_error(rc, std::generic_category());
  return TChildProcess(pid);
}

TChildProcess::TChildProcess(TChildProcess&& other) noexcept
    : pid_(other.pid_), reaped_(other.reaped_), exit_code_(other.exit_code_), last_error_(other.last_error_) {
  other.pid_ = -1;
}

TChildProcess& TChildProcess::operator=(TChildProcess&& other) noexcept {
  if (this != &other) {
    Discard();
    pid_ = other.pid_;
    reaped_ = other.reaped_;
    exit_code_ = other.exit_code_;
    last_error_ = other.last_error_;
    other.pid_ = -1;
  }
  return *this;
}

TChildProcess::~TChildProcess() { Discard(); }

void TChildProcess::Discard() {
  if (!Running()) return;
  Kill();
  // SIGKILL ends a process promptly unless it sits in an uninterruptible
  // kernel call; do not hang the owner on such a process.
  Wait(5000);
}

bool TChildProcess::TryReap(bool& ended) {
  ended = false;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    last_error_ = errno;
    return false;
  }
  if (r == pid_) {
    reaped_ = true;
    exit_code_ = StatusToExitCode(status);
    ended = true;
  }
  return true;
}

TChildProcess::TWaitResult TChildProcess::Wait(int64_t timeout_ms) {
  if (pid_ <= 0) {
    last_error_ = ECHILD;
    return TWaitResult::Failed;
  }
  if (reaped_) return TWaitResult::Exited;
  // A real-time bound on an operating-system process: measured with the
  // steady clock, not the process clock that tests may stop.
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  int pidfd = OpenPidFd(pid_);
  TWaitResult result = TWaitResult::TimedOut;
  for (;;) {
    bool ended = false;
    if (!TryReap(ended)) {
      result = TWaitResult::Failed;
      break;
    }
    if (ended) {
      result = TWaitResult::Exited;
      break;
    }
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
      if (n < 0 && errno != EINTR) {
        ::close(pidfd);
        pidfd = -1;
      }
    } else {
      std::this_thread::sleep_for(milliseconds(left > 10 ? 10 : left));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return result;
}

bool TChildProcess::Kill() {
  if (!Running()) return true;
  if (::kill(-pid_, SIGKILL) == 0) return true;
  // The group may already be gone while the child itself is a zombie.
  if (::kill(pid_, SIGKILL) == 0 || errno == ESRCH) return true;
  last_error_ = errno;
  return false;
}

}  // namespace lumora
