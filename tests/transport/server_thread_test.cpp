// Activation of the listener (errors end its thread with a log line) and the
// connection caps.
#include "transport/eviction.h"
#include "transport/server_thread.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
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

// At a cap the newest connection is served and the oldest without a session
// (here: every one, no handler gives sessions) is closed for it; logged once
// while the cap holds. Both caps behave alike.
TEST_F(ServerThreadTest, AtACapTheOldestConnectionMakesRoomForTheNewest) {
  CopyCertificates();
  for (const bool total_cap : {true, false}) {
    TListenOptions options;
    options.addresses = {"127.0.0.1"};
    (total_cap ? options.max_connections : options.max_connections_without_session) = 2;
    TLogLines log;
    TServerThread server(0, nullptr, log.Sink(), options);
    server.Start();
    ASSERT_TRUE(server.WaitActive(10000));
    std::vector<int> fds;
    for (int i = 0; i < 2; ++i) {
      fds.push_back(test::ConnectLoopbackTcp(server.Port()));
      ASSERT_GE(fds.back(), 0);
      ASSERT_TRUE(test::Eventually([&] { return server.ConnectionCount() >= fds.size(); }));
    }
    for (size_t i = 0; i < 3; ++i) {
      fds.push_back(test::ConnectLoopbackTcp(server.Port()));
      EXPECT_TRUE(ClosedByServer(fds[i], 10000)) << total_cap << " oldest " << i;
    }
    EXPECT_FALSE(ClosedByServer(fds[3], 100)) << total_cap;
    EXPECT_FALSE(ClosedByServer(fds[4], 100)) << total_cap;
    server.Stop();
    for (int fd : fds) ::close(fd);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                              return l.find("a conexão sem sessão nem pedido em curso que menos avançou é encerrada.") !=
                                     std::string::npos;
                            }),
              1)
        << total_cap;
  }
}

// A client that has begun to speak keeps its place, and a newer one that has
// said nothing makes room.
TEST_F(ServerThreadTest, ASilentConnectionMakesRoomBeforeOneThatHasSpoken) {
  CopyCertificates();
  TListenOptions options;
  options.addresses = {"127.0.0.1"};
  options.max_connections_without_session = 2;
  TServerThread server(0, nullptr, nullptr, options);
  server.Start();
  ASSERT_TRUE(server.WaitActive(10000));
  // Through TLS (so the listener has surely heard it), then silent.
  const int spoken = test::ConnectLoopbackTcp(server.Port());
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, spoken);
  ASSERT_EQ(SSL_connect(ssl), 1);
  const int silent = test::ConnectLoopbackTcp(server.Port());
  ASSERT_TRUE(test::Eventually([&] { return server.ConnectionCount() >= 2; }));
  // Both past their first moments, whatever the machine's speed: only their
  // progress tells them apart (a connection in its grace is picked last).
  std::this_thread::sleep_for(std::chrono::milliseconds(kEvictionGraceMs + 50));
  const int newest = test::ConnectLoopbackTcp(server.Port());
  EXPECT_TRUE(ClosedByServer(silent, 10000));
  EXPECT_FALSE(ClosedByServer(spoken, 100));
  EXPECT_FALSE(ClosedByServer(newest, 100));
  server.Stop();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  for (int fd : {spoken, silent, newest}) ::close(fd);
}

TEST_F(ServerThreadTest, ActivationErrorsEndTheListenerWithALogLine) {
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
    TLogLines log;
    TServerThread server(port, nullptr, log.Sink());
    server.Start();
    EXPECT_FALSE(server.WaitActive(10000)) << c.what;
    EXPECT_FALSE(server.Active()) << c.what;
    server.Stop();
    const std::vector<std::string> lines = log.Lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("Servidor não iniciado: ", 0) == 0; }),
              lines.end())
        << c.what;
    if (blocker >= 0) ::close(blocker);
  }
}

}  // namespace
}  // namespace lumora
