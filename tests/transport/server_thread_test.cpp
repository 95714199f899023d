// Activation of the listener: errors end its thread quietly.
#include "transport/server_thread.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "support/test_support.h"

namespace lumora {
namespace {

// The listener's log lines: written on its thread, read on the test's.
class TLogLines {
 public:
  TServerThread::TLogFn Sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class ServerThreadTest : public ::testing::Test {
 protected:
  ServerThreadTest() { SetExeDirForTesting(dir_.path()); }
  ~ServerThreadTest() override { SetExeDirForTesting(""); }

  void CopyCertificates(bool with_ca = true) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_.path() + "Certificado");
    for (const char* f : {"server_cert.pem", "server_key.pem", "ca_cert.pem"}) {
      if (!with_ca && std::string(f) == "ca_cert.pem") continue;
      fs::copy_file(test::StageDir() + "Certificado/" + f, dir_.path() + "Certificado/" + f);
    }
  }

  test::TempDir dir_;
};

TEST_F(ServerThreadTest, ListensOnTheGivenOrAChosenPort) {
  CopyCertificates();
  TServerThread server(0, nullptr, nullptr);
  server.Start();
  ASSERT_TRUE(server.WaitActive(10000));
  EXPECT_GT(server.Port(), 0);
  server.Stop();
  EXPECT_FALSE(server.Active());
  server.Stop();  // twice is harmless
}

// Where the listener listens is read back from its sockets; no traffic is
// sent to any other address of the host.
TEST_F(ServerThreadTest, ListensOnLoopbackByDefaultOrOnTheListedAddresses) {
  CopyCertificates();
  struct Case {
    const char* what;
    std::vector<std::string> addresses;  // empty: the default
    std::vector<std::string> expected_hosts;
    bool ipv6_optional;
  } cases[] = {
      {"default", {}, {"127.0.0.1", "[::1]"}, true},
      {"IPv4 loopback only", {"127.0.0.1"}, {"127.0.0.1"}, false},
      {"every IPv4 address", {"0.0.0.0"}, {"0.0.0.0"}, false},
      {"a text that is no address is skipped", {"not-an-address", "127.0.0.1"}, {"127.0.0.1"}, false},
  };
  for (const auto& c : cases) {
    TListenOptions options;
    if (!c.addresses.empty()) options.addresses = c.addresses;
    TLogLines log;
    TServerThread server(0, nullptr, log.Sink(), options);
    server.Start();
    ASSERT_TRUE(server.WaitActive(10000)) << c.what;
    const std::string port = std::to_string(server.Port());
    std::vector<std::string> bound = server.BoundAddresses();
    std::vector<std::string> expected;
    for (const auto& h : c.expected_hosts) expected.push_back(h + ":" + port);
    if (c.ipv6_optional && bound.size() == 1) expected.resize(1);  // a host without IPv6
    EXPECT_EQ(bound, expected) << c.what;
    server.Stop();
    std::string joined;
    for (const auto& b : bound) joined += (joined.empty() ? "" : ", ") + b;
    const std::vector<std::string> lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Servidor escutando em " + joined + "."), lines.end()) << c.what;
  }
}

TEST_F(ServerThreadTest, NoBindableAddressMeansNoListener) {
  CopyCertificates();
  TListenOptions options;
  options.addresses = {"999.1.1.1", "localhost"};
  TServerThread server(0, nullptr, nullptr, options);
  server.Start();
  EXPECT_FALSE(server.WaitActive(10000));
  EXPECT_TRUE(server.BoundAddresses().empty());
}

namespace {
// True when the server closed the connection (end of stream), false when it
// is still open after timeout_ms.
bool ClosedByServer(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char b;
  return ::recv(fd, &b, 1, 0) <= 0;
}
}  // namespace

TEST_F(ServerThreadTest, ConnectionsBeyondTheCapAreClosedAtAcceptAndLoggedOnce) {
  CopyCertificates();
  TListenOptions options;
  options.addresses = {"127.0.0.1"};
  options.max_connections = 2;
  TLogLines log;
  TServerThread server(0, nullptr, log.Sink(), options);
  server.Start();
  ASSERT_TRUE(server.WaitActive(10000));
  const int a = test::ConnectLoopbackTcp(server.Port()), b = test::ConnectLoopbackTcp(server.Port());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  while (server.ConnectionCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int i = 0; i < 3; ++i) {
    const int extra = test::ConnectLoopbackTcp(server.Port());
    EXPECT_TRUE(ClosedByServer(extra, 10000)) << i;
    ::close(extra);
  }
  EXPECT_FALSE(ClosedByServer(a, 100)) << "the connections already served stay";
  // One leaves: a new one is served again.
  ::close(a);
  while (server.ConnectionCount() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int c = test::ConnectLoopbackTcp(server.Port());
  EXPECT_FALSE(ClosedByServer(c, 300));
  server.Stop();
  ::close(b);
  ::close(c);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Conexão recusada: limite de 2 conexões simultâneas atingido (max_connections)."),
            1);
}

TEST_F(ServerThreadTest, ActivationErrorsEndTheListenerQuietly) {
  struct Case {
    const char* what;
    bool certificates;
    bool ca;
    bool port_taken;
  } cases[] = {
      {"no certificate folder", false, false, false},
      {"no CA file", true, false, false},
      {"port in use", true, true, true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_.path() + "Certificado");
    if (c.certificates) CopyCertificates(c.ca);
    int blocker = -1, port = 0;
    if (c.port_taken) {
      blocker = ::socket(AF_INET6, SOCK_STREAM, 0);
      int zero = 0;
      ::setsockopt(blocker, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_any;
      ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_EQ(::listen(blocker, 1), 0);
      socklen_t len = sizeof addr;
      ::getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);
      port = ntohs(addr.sin6_port);
    }
    TServerThread server(port, nullptr, nullptr);
    server.Start();
    EXPECT_FALSE(server.WaitActive(10000)) << c.what;
    EXPECT_FALSE(server.Active()) << c.what;
    server.Stop();
    if (blocker >= 0) ::close(blocker);
  }
}

}  // namespace
}  // namespace lumora
