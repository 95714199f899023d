// What the service tells systemd, read from a notification socket the test
// owns: READY=1 once it listens, STATUS= lines, WATCHDOG=1 from the
// listener's loop while a connection's thread is held up, STOPPING=1; and
// nothing at all without NOTIFY_SOCKET.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/lumora_service.h"
#include "app/service_notify.h"
#include "dispatch/dm_sitef.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "transport/server_thread.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// A datagram socket standing in for systemd's notification socket.
class TNotifySocket {
 public:
  TNotifySocket() {
    path_ = dir_.path() + "notify";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path_.copy(a.sun_path, sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path_;
  }
  ~TNotifySocket() { ::close(fd_); }
  const std::string& path() const { return path_; }
  // The next message, waiting up to timeout_ms; empty when none came.
  std::string Next(int timeout_ms = 10000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return "";
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  // The next message that is not a watchdog ping.
  std::string NextNotPing() {
    for (;;) {
      std::string m = Next();
      if (m != "WATCHDOG=1") return m;
    }
  }

 private:
  test::TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

class ServiceNotifyTest : public ::testing::Test {
 protected:
  ServiceNotifyTest() {
    test::WriteFile(tree_.path() + "SvcLumoraSiTef.ini", "[sitef]\r\nserver_port=" + std::to_string(port_) + "\r\n");
    fs::copy(test::StageDir() + "Certificado", tree_.path() + "Certificado", fs::copy_options::recursive);
    SetExeDirForTesting(tree_.path());
  }
  ~ServiceNotifyTest() override {
    for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) ::unsetenv(name);
    SetExeDirForTesting("");
  }
  void SetEnvironment(const std::string& watchdog_usec) {
    ::setenv("NOTIFY_SOCKET", socket_.path().c_str(), 1);
    ::setenv("WATCHDOG_USEC", watchdog_usec.c_str(), 1);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
  }

  test::TempDir tree_;
  int port_ = test::FreeTcpPort();
  TNotifySocket socket_;
};

TEST_F(ServiceNotifyTest, ReadyStatusWatchdogAndStopping) {
  SetEnvironment("400000");
  TLumoraSiTefService service;
  bool started = false;
  service.ServiceStart(started);
  ASSERT_TRUE(started);
  const std::string ready = socket_.NextNotPing();
  // Where it listens, as the sockets say (::1 only where the machine has IPv6).
  std::string where;
  for (const std::string& a : service.ServerThread()->BoundAddresses()) where += (where.empty() ? "" : ", ") + a;
  EXPECT_NE(where.find("127.0.0.1:" + std::to_string(port_)), std::string::npos);
  EXPECT_EQ(ready, "READY=1\nSTATUS=Escutando em " + where + ".");
  // The journal was read before: its file is there when READY=1 is sent.
  EXPECT_TRUE(fs::exists(tree_.path() + "Journal/operations.journal"));

  // The listener's loop pings while nothing arrives.
  EXPECT_EQ(socket_.Next(), "WATCHDOG=1");
  EXPECT_EQ(socket_.Next(), "WATCHDOG=1");

  bool paused = true;
  service.ServicePause(paused);
  EXPECT_EQ(socket_.NextNotPing(), "STATUS=Pausado.");
  bool continued = true;
  service.ServiceContinue(continued);
  EXPECT_EQ(socket_.NextNotPing().rfind("STATUS=Escutando em ", 0), 0u);

  bool stopped = false;
  service.ServiceStop(stopped);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(socket_.NextNotPing(), "STOPPING=1\nSTATUS=Parando o serviço.");
  // Once the listener is gone, nothing pings any more.
  while (!socket_.Next(300).empty()) {
  }
  EXPECT_EQ(socket_.Next(1000), "");
}

TEST_F(ServiceNotifyTest, NothingWithoutNotifySocket) {
  TLumoraSiTefService service;
  bool started = false;
  service.ServiceStart(started);
  ASSERT_TRUE(started);
  bool stopped = false;
  service.ServiceStop(stopped);
  EXPECT_EQ(socket_.Next(1000), "");
}

// A connection's handler that does not return (a payment waiting on a slow
// sales API) does not hold the pings back: they come from the listener's
// loop, not from the connection's thread.
class TStuckHandler : public TConnectionHandler {
 public:
  void HandleClientMessage(const std::string&, TClientChannel&) override {
    entered = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void ClientChannelEnded(TClientChannel*) override { release = true; }
  void ClientDisconnected(TClientChannel*) override {}
  std::atomic<bool> entered{false}, release{false};
};

TEST_F(ServiceNotifyTest, PingsGoOnWhileAConnectionsHandlerWaits) {
  SetEnvironment("400000");
  TServiceNotifier notifier;
  ASSERT_EQ(notifier.HeartbeatIntervalMs(), 200);
  TStuckHandler handler;
  TListenOptions options;
  options.addresses = {"127.0.0.1"};
  options.heartbeat = [&] { notifier.Heartbeat(); };
  options.heartbeat_ms = notifier.HeartbeatIntervalMs();
  TServerThread server(0, &handler, nullptr, options);
  server.Start();
  ASSERT_TRUE(server.WaitActive(10000));

  // One message that enters the stuck handler; the client then waits.
  const std::string script =
      "import ssl,sys,asyncio,websockets\n"
      "async def main():\n"
      "  ctx=ssl.create_default_context(cafile=sys.argv[2])\n"
      "  ctx.check_hostname=False\n"
      "  async with websockets.connect('wss://127.0.0.1:'+sys.argv[1],ssl=ctx,ping_interval=None) as ws:\n"
      "    await ws.send('{}')\n"
      "    await asyncio.sleep(30)\n"
      "asyncio.run(main())\n";
  TChildProcess client = TChildProcess::Spawn({"/usr/bin/python3", "-c", script, std::to_string(server.Port()),
                                               test::StageDir() + "Certificado/ca_cert.pem"});
  ASSERT_TRUE(test::Eventually([&] { return handler.entered.load(); }));
  while (!socket_.Next(0).empty()) {
  }  // pings from before the handler was entered
  for (int i = 0; i < 3; ++i) EXPECT_EQ(socket_.Next(), "WATCHDOG=1") << i;
  EXPECT_FALSE(handler.release) << "the handler is still waiting";
  handler.release = true;
  client.Kill();
  client.Wait(10000);
  server.Stop();
}

}  // namespace
}  // namespace lumora
