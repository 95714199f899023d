// scripts/backoffice.sh as run.sh uses it: start in the background with a
// PID file, status, stop.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "backoffice_fixture.h"
#include "platform/paths.h"

namespace backoffice::test {
namespace {

// Holds one run of the script. `status` is the script's exit code, or -1 when popen failed or the
// shell ended on a signal. `output` holds stdout and stderr together, because the command adds
// 2>&1.
struct ScriptRun {
  int status = -1;
  std::string output;
};

// Runs the script with the build folder pointed at build_dir.
ScriptRun RunScript(const std::string& build_dir, const std::string& args) {
  // The build folder and the script path are in single quotes, so spaces in them stay one word.
  // `args` is appended unquoted, so the shell splits it into separate arguments. The port actually
  // used is read back from backoffice.port, not taken from this variable.
  std::string cmd = "LUMORA_BUILD_DIR='" + build_dir + "' BACKOFFICE_PORT=0 bash '" + lumora::test::SourceDir() +
                    "scripts/backoffice.sh' " + args + " 2>&1";
  ScriptRun run;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return run;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) run.output.append(buf, n);
  int st = ::pclose(p);
  // An exit through a signal has no exit code, so it is reported as -1 and can never match an
  // expected 0 or 1.
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}

// Signal 0 sends nothing. kill only reports whether the pid exists and may be signalled by this
// process.
bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(BackOfficeScriptTest, StartStatusStop) {
  lumora::test::TempDir build;
  ASSERT_TRUE(lumora::ForceDirectories(build.path() + "bin"));
  // The script finds the program as bin/lumora-backoffice under LUMORA_BACKOFFICE_EXE's build
  // folder. A symlink to the built executable turns the temporary folder into a complete build
  // folder.
  ASSERT_EQ(::symlink(LUMORA_BACKOFFICE_EXE, (build.path() + "bin/lumora-backoffice").c_str()), 0);
  const std::string data = "--data " + build.path() + "data";

  // With no PID file yet, status answers 1.
  EXPECT_EQ(RunScript(build.path(), "status").status, 1);
  ScriptRun start = RunScript(build.path(), "start " + data);
  ASSERT_EQ(start.status, 0) << start.output;
  // A successful start leaves backoffice.pid and backoffice.port in the build folder. The PID text
  // is kept to compare it after the second start.
  std::string pid_text = lumora::test::ReadFile(build.path() + "backoffice.pid");
  ASSERT_FALSE(pid_text.empty());
  pid_t pid = std::stoi(pid_text);
  EXPECT_TRUE(Alive(pid));
  int port = std::stoi(lumora::test::ReadFile(build.path() + "backoffice.port"));
  // The start message must name the same port that the port file holds.
  EXPECT_NE(start.output.find("https://localhost:" + std::to_string(port) + "/"), std::string::npos) << start.output;

  THttpAnswer token = Https({.url = "https://localhost:" + std::to_string(port) + "/token"});
  EXPECT_EQ(token.status, 200);

  // A second start leaves the running one alone.
  ScriptRun again = RunScript(build.path(), "start " + data);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(lumora::test::ReadFile(build.path() + "backoffice.pid"), pid_text);
  EXPECT_EQ(RunScript(build.path(), "status").status, 0);

  ScriptRun stop = RunScript(build.path(), "stop");
  EXPECT_EQ(stop.status, 0) << stop.output;
  EXPECT_FALSE(lumora::FileExists(build.path() + "backoffice.pid"));
  // The script's shell was the parent and is gone, so the process is reaped by init.
  for (int i = 0; i < 250 && Alive(pid); ++i) ::usleep(20000);
  EXPECT_FALSE(Alive(pid));
  EXPECT_NE(lumora::test::ReadFile(build.path() + "backoffice.log").find("lumora-backoffice: stopped"),
            std::string::npos);
  EXPECT_EQ(RunScript(build.path(), "stop").status, 0);  // stopping twice is harmless
}

// The PID file names this very test process. If the script signalled it, the test run itself would
// receive the signal. The script must instead say "not running", exit 0 and remove the file.
TEST(BackOfficeScriptTest, StaleOrForeignPidFileIsNeverSignalled) {
  lumora::test::TempDir build;
  ASSERT_TRUE(lumora::ForceDirectories(build.path() + "bin"));
  ASSERT_EQ(::symlink(LUMORA_BACKOFFICE_EXE, (build.path() + "bin/lumora-backoffice").c_str()), 0);
  // The PID file names this test program, which is not the back office.
  lumora::test::WriteFile(build.path() + "backoffice.pid", std::to_string(::getpid()) + "\n");
  EXPECT_EQ(RunScript(build.path(), "status").status, 1);
  ScriptRun stop = RunScript(build.path(), "stop");
  EXPECT_EQ(stop.status, 0);
  EXPECT_NE(stop.output.find("not running"), std::string::npos) << stop.output;
  EXPECT_FALSE(lumora::FileExists(build.path() + "backoffice.pid"));
}

TEST(BackOfficeScriptTest, StartFailureIsReported) {
  lumora::test::TempDir build;
  ASSERT_TRUE(lumora::ForceDirectories(build.path() + "bin"));
  ASSERT_EQ(::symlink(LUMORA_BACKOFFICE_EXE, (build.path() + "bin/lumora-backoffice").c_str()), 0);
  // The program fails at start on a missing certificate. The script must pass on that failure as
  // status 1 with the program's message, and leave no PID file.
  ScriptRun start = RunScript(build.path(), "start --cert " + build.path() + "missing.pem");
  EXPECT_EQ(start.status, 1);
  EXPECT_NE(start.output.find("cannot find the certificate"), std::string::npos) << start.output;
  EXPECT_FALSE(lumora::FileExists(build.path() + "backoffice.pid"));
}

}  // namespace
}  // namespace backoffice::test
