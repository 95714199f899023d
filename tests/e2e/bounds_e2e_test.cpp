// Bounds on what clients can make the staged service hold: the connection
// caps, which make room instead of keeping the front end out; the session
// caps; the memory of a burst of large messages given back.
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/lumora_service.h"
#include "dispatch/dm_sitef.h"
#include "e2e/fault_fixture.h"
#include "platform/process.h"
#include "wire/json_writer.h"

namespace lumora::test {
namespace {

class BoundsE2ETest : public FaultTest {
 protected:
  BoundsE2ETest() { ini_extra_ = "max_connections=6\r\n"; }
};

// At the cap a new connection is served: the oldest connection without a
// session makes room, the front end's (with its session) is never the one.
TEST_F(BoundsE2ETest, AtTheConnectionCapTheOldestWithoutASessionMakesRoom) {
  StartBackOffice();
  std::string uuid;
  std::unique_ptr<WssClient> front_end = ConnectWithSession(uuid);
  ASSERT_FALSE(uuid.empty());
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(ConnectLoopbackTcp(port()));
  std::unique_ptr<WssClient> late = Connect();
  {
    const OffSchemaRequests refused;  // the cheapest request that gets a reply
    ASSERT_TRUE(late->SendText(R"({"route":"/version","type":"version","category":"none"})"));
  }
  EXPECT_TRUE(late->ReadText().has_value());

  TPaymentDialogue dialogue;
  TPaymentRequest request;
  request.session_uuid = uuid;
  TDialogueOutcome out = dialogue.Run(*front_end, request.ToJson());
  EXPECT_EQ(out.Status(), "approved") << Describe(out);
  for (int fd : idle)
    if (fd >= 0) ::close(fd);
  EXPECT_NE(ServiceLog().find("a conexão sem sessão nem pedido em curso que menos avançou é encerrada."), std::string::npos);
}

// A connection a hostile local client holds open at one stage of the way in.
enum class THeldKind { kTcpWithoutTls, kTlsWithoutUpgrade, kUpgradedWithoutSession };

class THeldConnection {
 public:
  THeldConnection() = default;
  THeldConnection(const THeldConnection&) = delete;
  THeldConnection& operator=(const THeldConnection&) = delete;
  ~THeldConnection() { Reset(); }

  bool Open(THeldKind kind, int port, SSL_CTX* ctx) {
    Reset();
    fd_ = ConnectLoopbackTcp(port);
    if (fd_ < 0) return false;
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (kind == THeldKind::kTcpWithoutTls) return true;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) return false;
    if (kind == THeldKind::kTlsWithoutUpgrade) return true;
    const std::string upgrade =
        "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (SSL_write(ssl_, upgrade.data(), static_cast<int>(upgrade.size())) <= 0) return false;
    std::string reply;
    char buf[512];
    while (reply.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) return false;
      reply.append(buf, static_cast<size_t>(n));
    }
    return reply.rfind("HTTP/1.1 101", 0) == 0;
  }
  // The service has closed it (or it was never opened).
  bool Closed() const {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }
  void Reset() {
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

// Holds count connections of one kind and opens a new one for each that the
// service closes, until destroyed.
class THostileClient {
 public:
  THostileClient(THeldKind kind, int port, size_t count) : held_(count) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    thread_ = std::thread([this, kind, port] {
      while (!stop_) {
        size_t open = 0;
        for (auto& h : held_) {
          if (stop_) break;
          if (h.Closed()) {
            if (h.Open(kind, port, ctx_)) ++opened_;
            else h.Reset();
          }
          open += !h.Closed();
        }
        if (open == held_.size()) all_open_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~THostileClient() {
    stop_ = true;
    thread_.join();
    held_.clear();
    SSL_CTX_free(ctx_);
  }
  // Waits until every connection has been open at once (false after 60 s).
  bool AllOpen() {
    return Eventually([this] { return all_open_ == true; }, std::chrono::seconds(60));
  }
  // Waits until n connections have been opened in all (false after 60 s).
  bool Opened(size_t n) {
    return Eventually([this, n] { return opened_ >= n; }, std::chrono::seconds(60));
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  std::vector<THeldConnection> held_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> all_open_{false};
  std::atomic<size_t> opened_{0};
  std::thread thread_;
};

// With the settings as installed, a local client that holds and keeps
// re-opening 80 connections of one kind does not keep the front end out.
TEST_F(E2ETest, HeldConnectionsOfAnyKindDoNotKeepTheFrontEndOut) {
  const struct {
    const char* what;
    THeldKind kind;
  } cases[] = {
      {"TCP that never starts TLS", THeldKind::kTcpWithoutTls},
      {"TLS that never upgrades", THeldKind::kTlsWithoutUpgrade},
      {"upgraded without a session", THeldKind::kUpgradedWithoutSession},
  };
  for (const auto& c : cases) {
    THostileClient hostile(c.kind, port(), 80);
    ASSERT_TRUE(hostile.AllOpen()) << c.what;
    WssClient front_end;
    ASSERT_TRUE(front_end.Connect(port(), tree() + "Certificado/ca_cert.pem")) << c.what << ": " << front_end.error();
    EXPECT_FALSE(StartSession(front_end).empty()) << c.what;
  }
}

class TightCapE2ETest : public E2ETest {
 protected:
  TightCapE2ETest() { ini_extra_ = "max_connections_without_session=16\r\n"; }
};

// Far beyond the cap, silent sockets that are re-opened as fast as they are
// closed make room among themselves: the front end, which speaks at once,
// gets in and starts its session.
TEST_F(TightCapE2ETest, SilentSocketsBeyondTheCapMakeRoomForTheFrontEnd) {
  // Under a sanitizer the front end's hello may take longer than the
  // eviction grace, which the churn's young sockets then outrank.
  if (kSanitized) GTEST_SKIP() << "under a sanitizer the front end's hello may outlast the eviction grace";
  THostileClient hostile(THeldKind::kTcpWithoutTls, port(), 80);
  ASSERT_TRUE(hostile.Opened(200)) << "the service closes silent sockets beyond the cap";
  WssClient front_end;
  ASSERT_TRUE(front_end.Connect(port(), tree() + "Certificado/ca_cert.pem")) << front_end.error();
  EXPECT_FALSE(StartSession(front_end).empty());
  EXPECT_NE(ServiceLog().find("a conexão sem sessão nem pedido em curso que menos avançou é encerrada."), std::string::npos);
}

// One token replayed for 1100 session starts keeps a few sessions; the front
// end's own token still starts one, and the replayed token's newest works.
TEST_F(E2ETest, AReplayedTokenDoesNotFillTheSessions) {
  SessionClaims replayed;
  replayed.ip_address = replayed.store_code = "11111111";  // the library is set up once
  const std::string request =
      TJsonWriter().Add("route", "/session/start").Add("type", "session").Add("token", SessionToken(replayed)).ToString();
  auto hostile = Connect();
  std::string last;
  for (int i = 0; i < 1100; ++i) {
    ASSERT_TRUE(hostile->SendText(request)) << i;
    std::optional<std::string> reply;
    do reply = hostile->ReadText(20000);
    while (reply && reply->rfind(R"({"type":"message")", 0) == 0);
    ASSERT_TRUE(reply.has_value()) << i;
    ASSERT_NE(reply->find(R"("status":"created")"), std::string::npos) << i << ": " << *reply;
    last = *reply;
  }
  EXPECT_LE(DmSitef->Sessions().Count(), 4u);

  auto front_end = Connect();
  SessionClaims own;
  own.sale_id = "77";
  EXPECT_FALSE(StartSession(*front_end, own).empty());
  const std::string uuid = last.substr(last.find("\"session_uuid\":\"") + 16, 36);
  EXPECT_NE(DmSitef->Sessions().GetSession(uuid), nullptr);
}

class SessionCapE2ETest : public E2ETest {
 protected:
  SessionCapE2ETest() { ini_extra_ = "max_sessions=2\r\nmax_sessions_per_token=1\r\n"; }
};

TEST_F(SessionCapE2ETest, StartAtTheCapIsRefusedNamingIt) {
  auto client = Connect();
  SessionClaims first, second, third;
  first.sale_id = "1", second.sale_id = "2", third.sale_id = "3";
  ASSERT_FALSE(StartSession(*client, first).empty());
  ASSERT_FALSE(StartSession(*client, second).empty());
  ASSERT_TRUE(client->SendText(TJsonWriter()
                                   .Add("route", "/session/start")
                                   .Add("type", "session")
                                   .Add("token", SessionToken(third))
                                   .ToString()));
  EXPECT_EQ(client->ReadText(), TJsonWriter()
                                    .Add("type", "error")
                                    .Add("message", "Limite de sessões atingido (max_sessions = 2).")
                                    .ToString());
  EXPECT_NE(ServiceLog().find("Início de sessão recusado: Limite de sessões atingido (max_sessions = 2)."),
            std::string::npos);
  // A token at its own cap (here 1) replaces its oldest session instead.
  EXPECT_FALSE(StartSession(*client, second).empty());
}

// Five connections each send a 40 MiB message at once and stay connected:
// afterwards the process's resident memory is back near where it was. Loose
// on purpose (the service runs in this process, the clients too); the fault
// it guards against kept about 60 MiB per connection thread.
class BurstE2ETest : public E2ETest {
 protected:
  // Room for the whole burst at once (each message counts twice: its text
  // and its parsed copy), from connections without a session, which share
  // half the budget.
  BurstE2ETest() { ini_extra_ = "max_incoming_mib=1024\r\n"; }
};

TEST_F(BurstE2ETest, MemoryComesBackNearIdleAfterABurst) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer holds freed memory back on purpose";
  const OffSchemaRequests refused;  // every request here is refused on purpose
  constexpr int kClients = 5;
  const std::string ask = R"({"route":"/version","type":"version","category":"none"})";
  const std::string reply =
      R"({"type":"error","message":"Categoria inv\u00E1lida. Valores permitidos [service_exe, clisitef_dll]"})";
  std::vector<std::unique_ptr<WssClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(Connect());
    ASSERT_TRUE(clients.back()->SendText(ask));
    ASSERT_EQ(clients.back()->ReadText(), reply);
  }
  malloc_trim(0);
  const long idle_kb = ProcStatusKb("self", "VmRSS:");

  std::vector<std::thread> senders;
  std::vector<std::optional<std::string>> replies(kClients);
  for (int i = 0; i < kClients; ++i) {
    senders.emplace_back([&, i] {
      std::string big = ask.substr(0, ask.size() - 1) + R"(,"pad":")" + std::string(40u << 20, 'x') + "\"}";
      if (clients[i]->SendText(big)) replies[i] = clients[i]->ReadText(60000);
    });
  }
  for (std::thread& t : senders) t.join();
  for (const auto& r : replies) ASSERT_EQ(r, reply);
  // Each connection thread frees its big message only after sending the reply;
  // a second small round trip proves that it has gone on to the next message.
  for (auto& c : clients) {
    ASSERT_TRUE(c->SendText(ask));
    ASSERT_EQ(c->ReadText(), reply);
  }

  malloc_trim(0);
  const long after_kb = ProcStatusKb("self", "VmRSS:");
  EXPECT_LT(after_kb - idle_kb, 64 * 1024) << "RSS at idle " << idle_kb << " kB, after the burst " << after_kb << " kB";
}

// Messages that parse into far more memory than their text (empty objects,
// some tens of bytes each once parsed), sent over connections with a session to the real
// executable with the default settings: one of 60 MiB, then three of 48 MiB
// at once; then four messages of one 60 MiB text each at once (held as text
// and as parsed value). Each is refused, answered or its connection closed
// at the incoming budget; the service stays up and its peak within 300 MB.
TEST_F(E2ETest, HostileJsonDoesNotBlowUpMemory) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's own memory would be measured";
  const OffSchemaRequests refused;  // every request here is refused on purpose
  StopService();
  const std::string exe = tree() + "SvcLumoraSiTef";
  if (!std::filesystem::exists(exe)) std::filesystem::copy_file(LUMORA_SERVICE_EXE, exe);
  TChildProcess child = TChildProcess::Spawn({exe});
  struct Stop {
    TChildProcess& child;
    ~Stop() {
      child.Kill();
      child.Wait(5000);
    }
  } stop{child};
  std::unique_ptr<WssClient> probe;
  ASSERT_TRUE(Eventually([&] {
    auto c = std::make_unique<WssClient>();
    if (!c->Connect(port(), "", 2000)) return false;
    probe = std::move(c);
    return true;
  }));
  const std::string ask = R"({"route":"/version","type":"version","category":"none"})";
  const std::string reply =
      R"({"type":"error","message":"Categoria inv\u00E1lida. Valores permitidos [service_exe, clisitef_dll]"})";
  auto hostile = [&](size_t mib, bool objects) { return HostileJsonMessage(ask, mib, objects); };
  struct Round {
    int connections;
    size_t mib;
    bool objects;
  } rounds[] = {{1, 60, true}, {3, 48, true}, {4, 60, false}};
  int answered = 0;
  SessionClaims claims;
  claims.ip_address = claims.store_code = "11111111";  // the library is set up once
  for (const Round& r : rounds) {
    std::vector<std::thread> senders;
    std::vector<int> ok(r.connections, 0);
    // With sessions: connections without one share only half the budget, too
    // little for a message this size.
    std::vector<std::unique_ptr<WssClient>> clients;
    for (int i = 0; i < r.connections; ++i) {
      clients.push_back(std::make_unique<WssClient>());
      ASSERT_TRUE(clients.back()->Connect(port(), "", 5000));
      ASSERT_FALSE(StartSession(*clients.back(), claims).empty());
    }
    for (int i = 0; i < r.connections; ++i) {
      senders.emplace_back([&, i] {
        // The big message, then a small one: its answer shows the big one
        // has been dealt with (the budget may close the connection instead).
        WssClient& c = *clients[i];
        ok[i] = c.SendText(hostile(r.mib, r.objects)) && c.SendText(ask) && c.ReadText(120000) == reply;
      });
    }
    for (std::thread& t : senders) t.join();
    for (int b : ok) answered += b;
    // A message alone within the budget is answered. Messages that together
    // pass it may all be refused: each is refused at the byte that passes
    // it while the others still hold theirs, so how many of a round get
    // through depends on how their bytes interleave.
    if (&r == &rounds[0]) EXPECT_EQ(ok[0], 1) << "the message alone within the budget";
  }
  RecordProperty("answered", std::to_string(answered));
  ASSERT_TRUE(probe->SendText(ask));
  EXPECT_EQ(probe->ReadText(), reply);
  const long peak_kb = ProcStatusKb(std::to_string(child.Pid()), "VmHWM:");
  RecordProperty("peak_kb", std::to_string(peak_kb));
  EXPECT_EQ(child.Wait(0), TChildProcess::TWaitResult::TimedOut) << "the service is still up";
  EXPECT_GT(peak_kb, 0);
  EXPECT_LT(peak_kb, 300 * 1000) << "peak resident memory in kB";
}

// 2000 refused upgrades, each naming a 60 KiB origin, from four clients at
// once: the service log grows by a few cut lines and a summary, and a
// payment made meanwhile still leaves its lines.
class LogFloodE2ETest : public FaultTest {
 protected:
  // Pages of this machine only; the lines are seen whatever room the test
  // machine's disk has.
  LogFloodE2ETest() { ini_extra_ = "allowed_origins=\r\nlog_min_free_mib=0\r\n"; }
};

TEST_F(LogFloodE2ETest, RefusedUpgradesWithLongOriginsDoNotFillTheLog) {
  StartBackOffice();
  std::string uuid;
  std::unique_ptr<WssClient> front_end = ConnectWithSession(uuid);
  ASSERT_FALSE(uuid.empty());
  const size_t before = ServiceLog().size();
  const std::string origin = "https://evil.example/" + std::string(60 * 1024, 'a');
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        WssClient c;
        c.SetOrigin(origin);
        if (!c.Connect(port(), "", 10000)) ++refused;
      }
    });
  TDialogueOutcome out = Pay(*front_end, uuid);
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(out.Status(), "approved") << Describe(out);
  EXPECT_EQ(refused.load(), 2000);
  front_end->SendText(R"({"route":"/transaction/cancel","session_uuid":")" + uuid + R"(","type":"cancellation"})");
  ASSERT_TRUE(Eventually([&] { return ServiceLog().find("Não pode cancelar") != std::string::npos; }));
  const std::string log = ServiceLog();
  EXPECT_LT(log.size() - before, size_t{2} << 20);
  EXPECT_NE(log.find("origem não permitida: https://evil.example/aaaa"), std::string::npos);
  EXPECT_NE(log.find("... (cortado: 61461 caracteres)"), std::string::npos);
  EXPECT_EQ(log.find(std::string(300, 'a')), std::string::npos);
}

}  // namespace
}  // namespace lumora::test
