/*
 * Tests TChildProcess with /bin/sh and small programs: exit codes, where death by a signal reads
 * as 128 plus its number, arguments passed without splitting, spawn errors thrown as
 * std::system_error, the child's signal state, descriptors and stdin, timed waits, killing the
 * whole group, and killing and reaping on destruction.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "support/test_support.h"

namespace lumora {
namespace {

// sh -c script: the first of args is $0, the rest $1...
TChildProcess Shell(const std::string& script, std::vector<std::string> args = {}) {
  std::vector<std::string> argv{"/bin/sh", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return TChildProcess::Spawn(argv);
}

int RunToEnd(TChildProcess child) {
  EXPECT_EQ(child.Wait(20000), TChildProcess::TWaitResult::Exited);
  return child.ExitCode();
}

// True once pid no longer runs (gone, or a zombie waiting for its parent).
bool Ended(pid_t pid) {
  // kill with signal 0 failing with ESRCH means no such process; otherwise the state letter in
  // /proc/<pid>/stat follows the last ')', found with rfind because the command name may itself
  // contain ')'.
  return test::Eventually([pid] {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
  });
}

TEST(ChildProcessTest, ReportsExitCodes) {
  EXPECT_EQ(RunToEnd(TChildProcess::Spawn({"/bin/true"})), 0);
  EXPECT_EQ(RunToEnd(Shell("exit 3")), 3);
  EXPECT_EQ(RunToEnd(Shell("exit 255")), 255);
  // The shell kills itself, so this code comes from the signal, not from exit.
  EXPECT_EQ(RunToEnd(Shell("kill -KILL $$")), 128 + SIGKILL);
}

TEST(ChildProcessTest, PassesEveryArgumentUnsplit) {
  test::TempDir dir;
  const std::string out = dir.path() + "args.txt";
  const std::vector<std::string> args{"Sala 2 \"HP\"", "", "a'b", "$HOME", "*", "two\nlines"};
  // $0 gets the output file and "$@" the six arguments, each printed in brackets so an empty one
  // still shows.
  EXPECT_EQ(RunToEnd(Shell("for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0\"", [&] {
              std::vector<std::string> v{out};
              v.insert(v.end(), args.begin(), args.end());
              return v;
            }())),
            0);
  // $0 is the output file; the rest come back exactly.
  EXPECT_EQ(test::ReadFile(out), "[Sala 2 \"HP\"][][a'b][$HOME][*][two\nlines]");
}

TEST(ChildProcessTest, MissingProgramThrowsTheSystemError) {
  try {
    TChildProcess::Spawn({"/nonexistent/program", "x"});
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    // The thrown code is ENOENT, and an empty argument list throws as well.
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  EXPECT_THROW(TChildProcess::Spawn({}), std::system_error);
}

TEST(ChildProcessTest, ChildStartsWithDefaultSignalsAndNoInheritedDescriptors) {
  // What the service does to its threads: control signals blocked; here also
  // one ignored, which a plain exec would keep.
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  struct sigaction ignore {}, old_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &old_action), 0);
  int fd = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC on purpose
  ASSERT_GE(fd, 0);

  // Each script signals itself; 128 plus the signal shows that the child had SIGTERM unblocked and
  // SIGUSR1 back at its default action.
  int term = RunToEnd(Shell("kill -TERM $$; exit 0"));
  int usr1 = RunToEnd(Shell("kill -USR1 $$; exit 0"));
  // Exits 1 if the parent's descriptor number is open in the child; the next script exits 0 only
  // when its stdin is /dev/null.
  int fd_check = RunToEnd(Shell("[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && exit 1; exit 0"));
  int stdin_null = RunToEnd(Shell("[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] || exit 1; exit 0"));

  ::close(fd);
  sigaction(SIGUSR1, &old_action, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  EXPECT_EQ(term, 128 + SIGTERM);
  EXPECT_EQ(usr1, 128 + SIGUSR1);
  EXPECT_EQ(fd_check, 0) << "descriptor " << fd << " reached the child";
  EXPECT_EQ(stdin_null, 0);
}

TEST(ChildProcessTest, TimeOutThenKillEndsTheWholeGroup) {
  test::TempDir dir;
  const std::string pid_file = dir.path() + "grandchild.pid";
  TChildProcess child = Shell("sleep 60 & echo $! > \"$0\"; wait", {pid_file});
  // The grandchild's pid is written right after it starts.
  ASSERT_TRUE(test::Eventually([&] { return !test::ReadFile(pid_file).empty(); }));
  pid_t grandchild = std::stoi(test::ReadFile(pid_file));

  // While the shell waits on sleep, the short wait times out; Kill then also ends the grandchild,
  // which Ended confirms.
  EXPECT_EQ(child.Wait(50), TChildProcess::TWaitResult::TimedOut);
  EXPECT_TRUE(child.Running());
  EXPECT_TRUE(child.Kill());
  ASSERT_EQ(child.Wait(10000), TChildProcess::TWaitResult::Exited);
  EXPECT_EQ(child.ExitCode(), 128 + SIGKILL);
  EXPECT_FALSE(child.Running());
  EXPECT_TRUE(Ended(grandchild));
}

TEST(ChildProcessTest, DestroyingARunningChildKillsAndReapsIt) {
  pid_t pid;
  {
    TChildProcess child = TChildProcess::Spawn({"/bin/sleep", "60"});
    pid = child.Pid();
    // Moving leaves child not running and hands the pid to moved, whose destructor at the closing
    // brace ends and reaps it.
    TChildProcess moved = std::move(child);
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(moved.Pid(), pid);
  }
  // Reaped by the destructor: no such child any more.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace lumora
