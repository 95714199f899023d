/*
 * Tests TLumoraSiTefService in two ways. In process, the tests cover start, pause, continue and
 * stop, the port and origin settings, token key reloads and log naming. As a spawned executable,
 * they cover signal driving, failure exits and the install and unit switches. Each test builds a
 * temporary install tree holding a settings file and certificates. In-process tests point the exe
 * directory at that tree with SetExeDirForTesting before a service is constructed, and reset it
 * afterwards. Results are read back from the Windows-1252 log files under Log/ and ordered by
 * their positions.
 */
#include "app/lumora_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "dispatch/dm_sitef.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "printing/print_queue.h"
#include "transport/server_thread.h"
#include "support/test_support.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::Eventually;

// Opens a fresh IPv4 socket to loopback on port and closes it again. Success means something
// accepts there. It is used with Eventually to wait for a listener and bare to prove none is left.
bool CanConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The install tree of one test: settings, certificates, Log/.
class InstallTree {
 public:
  // Writes the settings text as SvcLumoraSiTef.ini and copies the staged Certificado folder beside
  // it, so every test starts from the same files.
  explicit InstallTree(const std::string& ini_text) {
    test::WriteFile(dir_.path() + "SvcLumoraSiTef.ini", ini_text);
    fs::copy(test::StageDir() + "Certificado", dir_.path() + "Certificado", fs::copy_options::recursive);
  }
  const std::string& path() const { return dir_.path(); }
  // Joins every regular file under Log/ whose name begins with LumoraSiTefService, in the order
  // the directory iterator yields them. Gives an empty string when no Log folder exists yet.
  std::string Log() const {
    std::string all;
    if (!fs::exists(dir_.path() + "Log")) return all;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() + "Log"))
      if (e.is_regular_file() && e.path().filename().string().rfind("LumoraSiTefService", 0) == 0)
        all += test::ReadFile(e.path().string());
    return all;
  }

 private:
  test::TempDir dir_;
};

// Position of a logged text; npos when absent.
// The log is written in Windows-1252.
size_t At(const std::string& log, const std::string& text) { return log.find("] " + Utf8ToAnsi(text) + "\r\n"); }

// Each test gets a free port written into its own settings file. SetUp runs before any service in
// the test body is constructed, so the service sees this tree.
class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { SetExeDirForTesting(tree_.path()); }
  void TearDown() override { SetExeDirForTesting(""); }
  int port_ = test::FreeTcpPort();
  // Built from port_, which is why port_ is declared first: members are initialised in declaration
  // order.
  InstallTree tree_{"[sitef]\r\nserver_port=" + std::to_string(port_) + "\r\n"};
};

TEST_F(LifecycleTest, StartPauseContinueStop) {
  TLumoraSiTefService service;
  // The data module global already exists once the service is constructed, before any start.
  ASSERT_NE(DmSitef, nullptr);
  EXPECT_EQ(service.ServerThread(), nullptr);

  bool started = false;
  service.ServiceStart(started);
  ASSERT_TRUE(started);
  ASSERT_NE(service.ServerThread(), nullptr);
  TPrintQueue* queue = service.PrintQueue();
  ASSERT_NE(queue, nullptr);
  // The print queue's viewer path is taken under the install tree.
  EXPECT_EQ(queue->SumatraPath(), tree_.path() + "SumatraPDF.exe");
  EXPECT_TRUE(Eventually([&] { return CanConnect(port_); }));

  bool paused = true;
  // Pause drops the listener but keeps the same print queue object, so queued work survives a
  // pause.
  service.ServicePause(paused);
  EXPECT_TRUE(paused);
  EXPECT_EQ(service.ServerThread(), nullptr);
  EXPECT_EQ(service.PrintQueue(), queue);
  EXPECT_FALSE(CanConnect(port_));

  // Continue reads the port again.
  int new_port = test::FreeTcpPort();
  // A new port is written while paused. Port() equal to new_port proves that continue reads the
  // setting again.
  service.iniConfig().WriteInteger("sitef", "server_port", new_port);
  bool continued = true;
  service.ServiceContinue(continued);
  ASSERT_NE(service.ServerThread(), nullptr);
  EXPECT_EQ(service.ServerThread()->Port(), new_port);
  EXPECT_TRUE(Eventually([&] { return CanConnect(new_port); }));
  EXPECT_EQ(service.PrintQueue(), queue);

  bool stopped = false;
  service.ServiceStop(stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(service.PrintQueue(), nullptr);
  EXPECT_EQ(service.ServerThread(), nullptr);
  EXPECT_FALSE(CanConnect(new_port));

  const std::string log = tree_.Log();
  const size_t begin_server = At(log, "Iniciando servidor socket.");
  const size_t started_line = At(log, "O serviço foi inciado.");
  const size_t paused_line = At(log, "O serviço foi pausado.");
  const size_t continued_line = At(log, "O serviço foi retomado.");
  const size_t queue_end = At(log, "[Impressora] Finalizando fila de impressão");
  const size_t stopped_line = At(log, "O serviço foi parado.");
  // npos is the largest size_t, so each EXPECT_LT below also fails when its earlier line is
  // missing. Only the last line needs the separate presence check at 855.
  ASSERT_NE(begin_server, std::string::npos);
  EXPECT_LT(begin_server, started_line);
  EXPECT_LT(started_line, paused_line);
  EXPECT_LT(paused_line, continued_line);
  EXPECT_LT(continued_line, queue_end);
  EXPECT_LT(queue_end, stopped_line);
  EXPECT_NE(stopped_line, std::string::npos);
  // Continue announced a new server start.
  EXPECT_NE(log.find("Iniciando servidor socket.", paused_line), std::string::npos);
}

// A key change-over without a restart: pause, new key files, continue.
TEST_F(LifecycleTest, ContinueReadsTheTokenKeyFilesAgain) {
  // Two key files are written with owner-only permissions before the service starts. The ASSERT
  // stops the test if the mode cannot be set.
  for (const auto& [name, key] : {std::pair{"old.key", "chave-antiga-da-rede-0123456789abcdef"},
                                  std::pair{"new.key", "chave-nova-da-rede-fedcba9876543210"}}) {
    test::WriteFile(tree_.path() + name, key);
    ASSERT_EQ(::chmod((tree_.path() + name).c_str(), 0600), 0);
  }
  TLumoraSiTefService service;
  // The key file is named before start, so Current() must hold that file's text.
  service.iniConfig().WriteString("sitef", "token_key_file", "old.key");
  bool started = false;
  service.ServiceStart(started);
  ASSERT_TRUE(started);
  EXPECT_EQ(DmSitef->TokenKeys().Current().key, "chave-antiga-da-rede-0123456789abcdef");
  bool paused = true;
  service.ServicePause(paused);
  // While paused, the new file becomes current and the old one next. Continue must reload both.
  service.iniConfig().WriteString("sitef", "token_key_file", "new.key");
  service.iniConfig().WriteString("sitef", "token_key_file_next", "old.key");
  bool continued = true;
  service.ServiceContinue(continued);
  EXPECT_EQ(DmSitef->TokenKeys().Current().key, "chave-nova-da-rede-fedcba9876543210");
  EXPECT_EQ(DmSitef->TokenKeys().Next().key, "chave-antiga-da-rede-0123456789abcdef");
  bool stopped = false;
  service.ServiceStop(stopped);
}

// The flag arguments are set to the opposite of their expected outcome before each call, so only
// the call itself can change them.
TEST_F(LifecycleTest, StopWhilePausedDestroysTheQueueAndLogs) {
  TLumoraSiTefService service;
  bool flag = false;
  service.ServiceStart(flag);
  flag = true;
  service.ServicePause(flag);
  ASSERT_EQ(service.ServerThread(), nullptr);
  bool stopped = false;
  service.ServiceStop(stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(service.PrintQueue(), nullptr);
  const std::string log = tree_.Log();
  EXPECT_LT(At(log, "O serviço foi pausado."), At(log, "O serviço foi parado."));
  EXPECT_NE(At(log, "O serviço foi parado."), std::string::npos);
}

// A raw TCP connection that never starts TLS must not keep stop waiting for that client's
// handshake limit (kHandshakeTimeoutMs).
TEST_F(LifecycleTest, StopReturnsPromptlyWithAClientConnected) {
  TLumoraSiTefService service;
  bool started = false;
  service.ServiceStart(started);
  ASSERT_TRUE(Eventually([&] { return CanConnect(port_); }));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto t0 = std::chrono::steady_clock::now();
  bool stopped = false;
  service.ServiceStop(stopped);
  auto elapsed = std::chrono::steady_clock::now() - t0;
  ::close(fd);
  EXPECT_TRUE(stopped);
  // Generous bound: a hang would wait for the 30 s handshake limit.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// Only StartServer is called, not ServiceStart. Leaving the scope runs the destructor, which must
// clear both globals and close the port.
TEST_F(LifecycleTest, DestroyStopsARunningServer) {
  {
    TLumoraSiTefService service;
    service.StartServer();
    ASSERT_TRUE(Eventually([&] { return CanConnect(port_); }));
  }
  EXPECT_EQ(DmSitef, nullptr);
  EXPECT_EQ(LumoraSiTefService, nullptr);
  EXPECT_FALSE(CanConnect(port_));
}

TEST_F(LifecycleTest, TefLogNameIsFixedWhenTheDataModuleIsCreated) {
  // The clock starts one second before midnight.
  ManualClock clock(EncodeDateTime({2025, 11, 26, 23, 59, 59, 0}));
  ScopedClock scope(&clock);
  TLumoraSiTefService service;
  // After two seconds the day has changed. The TEF log keeps the name fixed when the data module
  // was built, while the service log line goes to the next day's file and month folder.
  clock.AdvanceMs(2000);
  service.GravaLog("depois da meia-noite");
  EXPECT_EQ(DmSitef->ArqLogTEF(), tree_.path() + "Log/11-2025/TEF-26-11-2025.log");
  EXPECT_TRUE(fs::exists(tree_.path() + "Log/Novembro-2025/LumoraSiTefService 27-11-2025.log"));
}

TEST_F(LifecycleTest, PrintQueueLinesCarryThePrefix) {
  ManualClock clock(EncodeDateTime({2025, 11, 26, 15, 48, 41, 0}));
  ScopedClock scope(&clock);
  TLumoraSiTefService service;
  service.PrintQueueLog("Thread de impressão iniciada");
  // The expected bytes are the Windows-1252 form with CRLF: the non-ASCII letter is one byte, and
  // the prefix sits after the timestamp.
  EXPECT_EQ(tree_.Log(), "[26/11/2025 15:48:41] [Impressora] Thread de impress\xE3o iniciada\r\n");
}

// A settings text and the port the server must choose from it.
struct PortCase {
  const char* ini;
  int expected;
};

class ServerPortTest : public ::testing::TestWithParam<PortCase> {};

// Each case gets its own tree, and StopServer runs on both paths, so a failed bind still leaves
// ServerThread null.
TEST_P(ServerPortTest, PortSetting) {
  InstallTree tree(GetParam().ini);
  SetExeDirForTesting(tree.path());
  {
    TLumoraSiTefService service;
    // A privileged or busy port may fail to bind; only the choice is checked.
    try {
      service.StartServer();
      ASSERT_NE(service.ServerThread(), nullptr);
      EXPECT_EQ(service.ServerThread()->Port(), GetParam().expected);
    } catch (const std::runtime_error& e) {
      // A bind failure must name the chosen port in its message ("na porta N."), which checks the
      // choice without a listener.
      EXPECT_NE(std::string(e.what()).find("na porta " + std::to_string(GetParam().expected) + "."),
                std::string::npos)
          << e.what();
    }
    service.StopServer();
    EXPECT_EQ(service.ServerThread(), nullptr);
  }
  SetExeDirForTesting("");
}

// No file or section, 0, a negative number and non-numeric text all fall back to 443. Upper-case
// section and key names are still read, and LF-only line ends are accepted.
INSTANTIATE_TEST_SUITE_P(Settings, ServerPortTest,
                         ::testing::Values(PortCase{"", 443}, PortCase{"[sitef]\nserver_port=0\n", 443},
                                           PortCase{"[sitef]\nserver_port=-8\n", 443},
                                           PortCase{"[sitef]\nserver_port=abc\n", 443},
                                           PortCase{"[SITEF]\nSERVER_PORT=8443\n", 8443}));

// allowed_origins as the listener gets it: empty admits loopback pages only
// (the transport's rule); a settings file from before the key existed keeps
// admitting every origin, warned at every start.
TEST(AllowedOriginsSetting, FromTheSettingsFile) {
  const char* const kMissing = "AVISO: allowed_origins ausente nas configurações";
  const char* const kStar = "AVISO: allowed_origins=*";
  struct Case {
    const char* what;
    const char* ini;  // null: no settings file at all
    std::vector<std::string> origins;
    const char* warning;  // null: none
  } cases[] = {
      {"present and empty", "[sitef]\r\nallowed_origins=\r\n", {}, nullptr},
      {"listed", "[sitef]\r\nallowed_origins=https://pdv.example:8080\r\n", {"https://pdv.example:8080"}, nullptr},
      {"a star", "[sitef]\r\nallowed_origins=*\r\n", {"*"}, kStar},
      {"absent from an existing file", "[sitef]\r\nserver_port=443\r\n", {"*"}, kMissing},
      {"no settings file", nullptr, {}, nullptr},
  };
  // Each case builds its own tree and service, so no warning from one case shows up in another's
  // log.
  for (const Case& c : cases) {
    InstallTree tree(c.ini ? c.ini : "");
    // InstallTree always writes a settings file; the null case removes it afterwards, leaving only
    // the certificates.
    if (!c.ini) fs::remove(tree.path() + "SvcLumoraSiTef.ini");
    SetExeDirForTesting(tree.path());
    {
      TLumoraSiTefService service;
      EXPECT_EQ(service.AllowedOrigins(), c.origins) << c.what;
      // The log is converted back to UTF-8 because the warnings contain accented text.
      const std::string log = AnsiToUtf8(tree.Log());
      // Both warnings are checked in every case, so a case expecting one also proves the other
      // absent.
      for (const char* w : {kMissing, kStar}) {
        const bool expected = c.warning && std::string(c.warning) == w;
        EXPECT_EQ(log.find(w) != std::string::npos, expected) << c.what << ": " << log;
      }
      // Either warning must come with the hint on how to restrict the setting.
      if (c.warning) EXPECT_NE(log.find("Para restringir, escreva allowed_origins="), std::string::npos) << c.what;
    }
    SetExeDirForTesting("");
  }
}

// The staged executable as a real process, driven by signals.
class ProcessTest : public ::testing::Test {
 protected:
  // The built executable is copied into the tree, so the spawned process runs from the install
  // tree.
  void SetUp() override {
    exe_ = tree_.path() + "SvcLumoraSiTef";
    fs::copy_file(LUMORA_SERVICE_EXE, exe_);
  }
  // output: a file that receives the child's stdout and stderr.
  pid_t Spawn(const std::vector<std::string>& args, const char* systemd_dir = nullptr, const char* output = nullptr) {
    // In the child, the signal mask inherited across fork and exec is cleared, so the SIGUSR1,
    // SIGUSR2 and SIGTERM the tests send are not held back by a mask the test process had.
    pid_t pid = fork();
    if (pid == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // The variable is set only in the child, so the test process keeps its own environment.
      if (systemd_dir) setenv("LUMORA_SYSTEMD_DIR", systemd_dir, 1);
      if (output) {
        int fd = ::open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit 126 (output file not opened) and 127 (execv failed) cannot be confused with the
        // service's own codes 0 and 1 checked below.
        if (fd < 0) _exit(126);
        dup2(fd, 1);
        dup2(fd, 2);
      }
      // argv[0] is the executable path. argv points into copy, so copy must live until execv; args
      // itself is const.
      std::vector<char*> argv{exe_.data()};
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe_.c_str(), argv.data());
      _exit(127);
    }
    // Every child is recorded so TearDown can kill and reap any still running.
    children_.push_back(pid);
    return pid;
  }
  // A child that has not exited is killed and reaped, so no process outlives its test while
  // holding the port.
  void TearDown() override {
    for (pid_t pid : children_) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
  }
  // Returns the exit code, -1 for a child ended by a signal, or -2 after ten seconds without exit,
  // in which case the child is killed first.
  int WaitExit(pid_t pid) {
    int status = 0;
    if (Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10)))
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -2;
  }
  int port_ = test::FreeTcpPort();
  InstallTree tree_{"[sitef]\r\nserver_port=" + std::to_string(port_) + "\r\n"};
  std::string exe_;
  std::vector<pid_t> children_;
};

// SIGUSR1 pauses and closes the port, SIGUSR2 resumes and reopens it, and SIGTERM stops with exit
// code 0 after the print queue is finished.
TEST_F(ProcessTest, SignalsPauseContinueAndStop) {
  pid_t pid = Spawn({});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Eventually([&] { return CanConnect(port_); }));
  kill(pid, SIGUSR1);
  ASSERT_TRUE(Eventually([&] { return At(tree_.Log(), "O serviço foi pausado.") != std::string::npos; }));
  EXPECT_FALSE(CanConnect(port_));
  kill(pid, SIGUSR2);
  ASSERT_TRUE(Eventually([&] { return At(tree_.Log(), "O serviço foi retomado.") != std::string::npos; }));
  EXPECT_TRUE(Eventually([&] { return CanConnect(port_); }));
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0);
  const std::string log = tree_.Log();
  EXPECT_NE(At(log, "O serviço foi parado."), std::string::npos);
  EXPECT_LT(At(log, "[Impressora] Finalizando fila de impressão"), At(log, "O serviço foi parado."));
  EXPECT_FALSE(CanConnect(port_));
}

// A listening socket on every address of the port (IPv4 and IPv6), so
// that the service can open none of its own.
class PortBlocker {
 public:
  // One IPv6 socket with IPV6_V6ONLY off also takes the IPv4 addresses of the port, so a single
  // bind to in6addr_any blocks both families. ok_ stays false when bind or listen fails.
  explicit PortBlocker(int port) {
    fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
    int zero = 0, one = 1;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
  }
  ~PortBlocker() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// A service that can open none of its addresses ends with a failure, at
// start and at continue, so that the service manager starts it again.
TEST_F(ProcessTest, NoListenerEndsTheServiceWithAFailure) {
  {
    // The blocker lives only in this scope, so the second half starts with the port free.
    PortBlocker blocker(port_);
    ASSERT_TRUE(blocker.ok());
    EXPECT_EQ(WaitExit(Spawn({})), 1);
  }
  EXPECT_NE(tree_.Log().find(Utf8ToAnsi("Erro ao iniciar serviço: Servidor socket não iniciado: nenhum endereço de "
                                        "escuta aberto na porta " + std::to_string(port_) + ".")),
            std::string::npos)
      << tree_.Log();

  // The second half checks the continue path: a process started normally is paused, the port is
  // taken, and continue must end it with exit 1 and still log the stop.
  pid_t pid = Spawn({});
  ASSERT_TRUE(Eventually([&] { return CanConnect(port_); }));
  kill(pid, SIGUSR1);
  ASSERT_TRUE(Eventually([&] { return At(tree_.Log(), "O serviço foi pausado.") != std::string::npos; }));
  PortBlocker blocker(port_);
  ASSERT_TRUE(blocker.ok());
  kill(pid, SIGUSR2);
  EXPECT_EQ(WaitExit(pid), 1);
  const std::string log = tree_.Log();
  EXPECT_NE(log.find(Utf8ToAnsi("Erro ao retomar serviço: Servidor socket não iniciado")), std::string::npos) << log;
  EXPECT_NE(At(log, "O serviço foi parado."), std::string::npos);
}

TEST_F(ProcessTest, InstallWritesTheUnitAndUninstallRemovesIt) {
  test::TempDir units;
  const std::string unit = units.path() + "LumoraSiTefService.service";
  // The switch is accepted with a slash, one dash or two dashes, in any letter case. Each run
  // rewrites the same unit file in the directory given through LUMORA_SYSTEMD_DIR.
  for (const char* sw : {"/install", "-INSTALL", "--Install"}) {
    EXPECT_EQ(WaitExit(Spawn({sw, "/silent"}, units.path().c_str())), 0) << sw;
    std::string text = test::ReadFile(unit);
    EXPECT_NE(text.find("\nDescription=Lumora TEF Server - Mantenha este serviço iniciado.\n"), std::string::npos);
    EXPECT_NE(text.find("ExecStart=" + exe_ + "\n"), std::string::npos);
    // WorkingDirectory is written without the trailing separator that tree paths carry.
    EXPECT_NE(text.find("WorkingDirectory=" + tree_.path().substr(0, tree_.path().size() - 1) + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("Restart=on-failure"), std::string::npos);
    EXPECT_NE(text.find("AmbientCapabilities=CAP_NET_BIND_SERVICE"), std::string::npos);
  }
  EXPECT_EQ(WaitExit(Spawn({"/uninstall", "/silent"}, units.path().c_str())), 0);
  EXPECT_FALSE(fs::exists(unit));
}

// The unit /install writes and the one the package ships (printed by /unit
// for the package's folder) come from the same text; /install names the
// service's account only when it exists.
TEST_F(ProcessTest, UnitSwitchPrintsTheUnitThatInstallWrites) {
  test::TempDir units;
  const std::string out = units.path() + "out.txt";
  // The folder passed to /unit has no trailing separator, matching how ExecStart is built from it.
  const std::string folder = tree_.path().substr(0, tree_.path().size() - 1);
  ASSERT_EQ(WaitExit(Spawn({"/unit=" + folder}, nullptr, out.c_str())), 0);
  const std::string printed = test::ReadFile(out);
  EXPECT_NE(printed.find("\nUser=lumora-tef\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\nExecStart=" + exe_ + "\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("\nDescription=Lumora TEF Server - Mantenha este serviço iniciado.\n"), std::string::npos);

  // The output file is truncated on open, so what /install printed replaces what /unit printed.
  ASSERT_EQ(WaitExit(Spawn({"/install"}, units.path().c_str(), out.c_str())), 0);
  std::string written = test::ReadFile(units.path() + "LumoraSiTefService.service");
  // The account may exist on this machine (an installed package, or the
  // package test meanwhile): what /install said tells which unit it wrote.
  const bool as_root =
      test::ReadFile(out).find("Usuário lumora-tef não encontrado: o serviço será executado como root.") !=
      std::string::npos;
  EXPECT_EQ(as_root, written.find("User=") == std::string::npos);
  if (!as_root) {
    EXPECT_EQ(written, printed);
  } else {
    // Without the account, the printed unit with its User and Group lines taken out must equal the
    // written one.
    std::string without_user = printed;
    for (const char* line : {"User=lumora-tef\n", "Group=lumora-tef\n"})
      without_user.erase(without_user.find(line), std::string(line).size());
    EXPECT_EQ(written, without_user);
  }

  // The switch name is matched in any case and its absolute folder goes into ExecStart; a relative
  // folder is refused with exit 1.
  ASSERT_EQ(WaitExit(Spawn({"/UNIT=/opt/Lumora"}, nullptr, out.c_str())), 0);
  EXPECT_NE(test::ReadFile(out).find("\nExecStart=/opt/Lumora/SvcLumoraSiTef\n"), std::string::npos);
  EXPECT_EQ(WaitExit(Spawn({"/unit=relative/folder"}, nullptr, out.c_str())), 1);
}

TEST(AfterInstallTest, WritesNothingWhenTheUnitIsMissing) {
  test::TempDir units;
  // Set in the test process itself, since the service runs in process here, and unset afterwards.
  // The directory starts empty, so no unit file exists.
  setenv("LUMORA_SYSTEMD_DIR", units.path().c_str(), 1);
  InstallTree tree("");
  SetExeDirForTesting(tree.path());
  {
    TLumoraSiTefService service;
    service.ServiceAfterInstall();
  }
  SetExeDirForTesting("");
  unsetenv("LUMORA_SYSTEMD_DIR");
  EXPECT_TRUE(fs::is_empty(units.path()));
}

}  // namespace
}  // namespace lumora
