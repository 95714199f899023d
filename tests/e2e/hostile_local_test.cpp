// A hostile local process without a token, on the loopback: a trickled huge
// announcement, gzip bombs, connection floods, every connection naming one
// session, idle connections beyond the descriptor limit. Each time the front
// end keeps being served. The flood tests count what succeeds and measure
// memory from /proc; they do not time.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/lumora_service.h"
#include "dispatch/dm_sitef.h"
#include "e2e/fault_fixture.h"
#include "platform/process.h"
#include "transport/gzip_helper.h"
#include "wire/json_writer.h"

namespace lumora::test {
namespace {

const std::string kVersionAsk = R"({"route":"/version","type":"version","category":"service_exe"})";

bool IsVersionReply(const std::optional<std::string>& reply) {
  return reply && reply->find(R"("type":"version")") != std::string::npos;
}

// A session start on a new connection that reports instead of failing the
// test: true when the session was created.
bool TryStartSession(int port, const std::string& token) {
  WssClient c;
  if (!c.Connect(port, "", 10000)) return false;
  if (!c.SendText(TJsonWriter().Add("route", "/session/start").Add("type", "session").Add("token", token).ToString()))
    return false;
  std::optional<std::string> reply;
  do reply = c.ReadText(20000);
  while (reply && reply->rfind(R"({"type":"message")", 0) == 0);
  return reply && reply->find(R"("status":"created")") != std::string::npos;
}

// The service executable itself, in the fixture's tree, as a child process
// (optionally under a wrapper such as prlimit); killed when it goes.
class TServiceProcess {
 public:
  TServiceProcess(const std::string& tree, std::vector<std::string> wrapper = {}) {
    const std::string exe = tree + "SvcLumoraSiTef";
    if (!std::filesystem::exists(exe)) std::filesystem::copy_file(LUMORA_SERVICE_EXE, exe);
    wrapper.push_back(exe);
    child_.emplace(TChildProcess::Spawn(wrapper));
  }
  ~TServiceProcess() {
    child_->Kill();
    child_->Wait(5000);
  }
  TChildProcess& Child() { return *child_; }
  // Peak resident memory, kB.
  long PeakKb() const { return ProcStatusKb(std::to_string(child_->Pid()), "VmHWM:"); }

 private:
  std::optional<TChildProcess> child_;
};

// Connects a client once the service listens; null after the bound.
std::unique_ptr<WssClient> ConnectWhenUp(int port) {
  std::unique_ptr<WssClient> client;
  Eventually([&] {
    auto c = std::make_unique<WssClient>();
    if (!c->Connect(port, "", 2000)) return false;
    client = std::move(c);
    return true;
  });
  return client;
}

class HostileLocalTest : public FaultTest {};

// A masked text frame's header announcing len bytes, with its mask.
std::string AnnouncedTextHeader(uint64_t len) {
  std::string h = "\x81\xFF";
  for (int i = 7; i >= 0; --i) h += static_cast<char>((len >> (8 * i)) & 0xFF);
  return h + std::string("\x11\x22\x33\x44", 4);
}

// One connection announces a 64 MiB message and trickles it a byte at a
// time: the front end's payment (its prompts answered), its "/version" and a
// reloading front end's session start on a new connection are all served.
TEST_F(HostileLocalTest, ATrickledHugeAnnouncementKeepsNoOneElseOut) {
  StartBackOffice();
  std::string uuid;
  std::unique_ptr<WssClient> front_end = ConnectWithSession(uuid);
  ASSERT_FALSE(uuid.empty());
  std::unique_ptr<WssClient> hostile = Connect();
  ASSERT_TRUE(hostile->SendRaw(AnnouncedTextHeader(64u << 20) + "{"));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 40 == 39 && !hostile->SendRaw(" ")) break;  // a byte every 2 s
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  struct TStop {
    std::atomic<bool>& stop;
    std::thread& t;
    ~TStop() {
      stop = true;
      t.join();
    }
  } stop_trickle{stop, trickle};
  // The service has read the header once a later message on the same
  // connection would be needed: give it the time of one round trip elsewhere.
  {
    auto other = Connect();
    ASSERT_TRUE(other->SendText(kVersionAsk));
    ASSERT_TRUE(IsVersionReply(other->ReadText()));
  }

  TDialogueOutcome paid = Pay(*front_end, uuid);
  EXPECT_EQ(paid.Status(), "approved") << Describe(paid);
  ASSERT_TRUE(front_end->SendText(kVersionAsk));
  EXPECT_TRUE(IsVersionReply(front_end->ReadText()));
  EXPECT_TRUE(TryStartSession(port(), SessionToken({}))) << "a reloading front end's session start";
  EXPECT_FALSE(hostile->closed()) << "the trickle itself is within its connection's reserve";
  EXPECT_EQ(ServiceLog().find("max_incoming_mib"), std::string::npos);
}

// Gzip bombs (64 KB that inflate to 64 MiB): 16 at once, then one from each
// of 256 connections without a session. The service's peak resident memory
// stays under 300 MB and it answers afterwards.
TEST_F(HostileLocalTest, GzipBombsStayWithinTheBudget) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's own memory would be measured";
  StopService();
  TServiceProcess service(tree());
  std::unique_ptr<WssClient> probe = ConnectWhenUp(port());
  ASSERT_NE(probe, nullptr);
  const std::string bomb = Gzip(std::string((64u << 20) - 1, ' '));
  ASSERT_LT(bomb.size(), 100000u);
  int refused = 0;
  for (const int connections : {16, 256}) {
    std::vector<std::unique_ptr<WssClient>> clients;
    for (int i = 0; i < connections; ++i) {
      auto c = std::make_unique<WssClient>();
      ASSERT_TRUE(c->Connect(port(), "", 10000)) << i << ": " << c->error();
      clients.push_back(std::move(c));
    }
    // All sent before any answer is read: the inflations overlap.
    for (auto& c : clients) c->SendFrame(2, bomb);
    for (auto& c : clients) {
      // Closed with 1009, or (a bomb inflated whole while the budget had
      // room) refused as an invalid request: either way, answered.
      std::optional<std::string> reply = c->ReadText(120000);
      if (!reply) refused += c->closed();
      else EXPECT_NE(reply->find(R"("type":"error")"), std::string::npos) << *reply;
    }
  }
  EXPECT_GT(refused, 0);
  // A new connection: the first one, idle without a session, may have made
  // room for the bombs' connections.
  probe = std::make_unique<WssClient>();
  ASSERT_TRUE(probe->Connect(port(), "", 10000)) << probe->error();
  ASSERT_TRUE(probe->SendText(kVersionAsk));
  EXPECT_TRUE(IsVersionReply(probe->ReadText()));
  EXPECT_EQ(service.Child().Wait(0), TChildProcess::TWaitResult::TimedOut) << "the service is still up";
  const long peak_kb = service.PeakKb();
  RecordProperty("peak_kb", std::to_string(peak_kb));
  EXPECT_GT(peak_kb, 0);
  EXPECT_LT(peak_kb, 300 * 1000) << "peak resident memory in kB";
}

// A flood of new connections from a local process: opens them at about
// per_second (or as fast as it can), each sends the 5 bytes of a TLS record
// header, or goes through TLS and the upgrade, and then stays silent; it
// closes its oldest beyond hold.
class TFlood {
 public:
  enum class TKind { kFiveBytes, kUpgradedIdle };
  TFlood(TKind kind, int port, int per_second, size_t hold) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    thread_ = std::thread([=, this] { Run(kind, port, per_second, hold); });
  }
  ~TFlood() {
    stop_ = true;
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  size_t Opened() const { return opened_; }

 private:
  struct THeld {
    int fd;
    SSL* ssl;
  };
  void Run(TKind kind, int port, int per_second, size_t hold) {
    std::deque<THeld> held;
    const auto start = std::chrono::steady_clock::now();
    while (!stop_) {
      if (per_second > 0) {
        const auto due = start + std::chrono::microseconds(1000000LL * static_cast<long long>(opened_) / per_second);
        if (std::chrono::steady_clock::now() < due) {
          std::this_thread::sleep_until(due);
          continue;
        }
      }
      THeld h{ConnectLoopbackTcp(port), nullptr};
      if (h.fd < 0) continue;
      timeval tv{2, 0};
      ::setsockopt(h.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(h.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      if (kind == TKind::kFiveBytes) {
        (void)!::send(h.fd, "\x16\x03\x01\x02\x00", 5, MSG_NOSIGNAL);
      } else {
        h.ssl = SSL_new(ctx_);
        SSL_set_fd(h.ssl, h.fd);
        const std::string upgrade =
            "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        char buf[512];
        if (SSL_connect(h.ssl) == 1 && SSL_write(h.ssl, upgrade.data(), static_cast<int>(upgrade.size())) > 0)
          (void)SSL_read(h.ssl, buf, sizeof buf);
      }
      ++opened_;
      held.push_back(h);
      while (held.size() > hold) {
        Drop(held.front());
        held.pop_front();
      }
    }
    for (THeld& h : held) Drop(h);
  }
  static void Drop(THeld& h) {
    if (h.ssl) SSL_free(h.ssl);
    ::close(h.fd);
  }

  SSL_CTX* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> opened_{0};
  std::thread thread_;
};

// A flood at 3000 connections a second that send 5 bytes each, and one of
// clients that complete TLS and the upgrade and then idle: at least 99 of
// 100 session starts of a front end, each on a new connection, succeed.
TEST_F(HostileLocalTest, ConnectionFloodsDoNotKeepTheFrontEndOut) {
  if (kSanitized) GTEST_SKIP() << "under a sanitizer the service cannot keep up with the flood rate this measures";
  SessionClaims claims;
  claims.ip_address = claims.store_code = "11111111";  // the library is set up once
  const std::string token = SessionToken(claims);
  const struct {
    const char* what;
    TFlood::TKind kind;
    int per_second;
  } cases[] = {
      {"5-byte hellos at 3000/s", TFlood::TKind::kFiveBytes, 3000},
      {"upgraded then idle, as fast as it goes", TFlood::TKind::kUpgradedIdle, 0},
  };
  for (const auto& c : cases) {
    TFlood flood(c.kind, port(), c.per_second, 600);
    ASSERT_TRUE(Eventually([&] { return flood.Opened() > 400; }, std::chrono::seconds(60))) << c.what;
    int started = 0;
    const size_t opened_before = flood.Opened();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) started += TryStartSession(port(), token);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %d of 100 session starts, flood at %.0f connections/s\n", c.what, started,
                static_cast<double>(flood.Opened() - opened_before) / seconds);
    RecordProperty(std::string("started_") + (c.kind == TFlood::TKind::kFiveBytes ? "five_bytes" : "idle"),
                   std::to_string(started));
    EXPECT_GE(started, 99) << c.what << " (" << flood.Opened() << " flood connections opened)";
  }
}

// 512 connections, every one naming the front end's session: the front end's
// new connection is still served and gets its session.
TEST_F(HostileLocalTest, ConnectionsNamingOneSessionDoNotHoldEverySlot) {
  std::string uuid;
  std::unique_ptr<WssClient> first = ConnectWithSession(uuid);
  ASSERT_FALSE(uuid.empty());
  const std::string status = TJsonWriter()
                                 .Add("route", "/transaction/status")
                                 .Add("session_uuid", uuid)
                                 .Add("type", "status")
                                 .Add("request_id", "naming-the-session")
                                 .ToString();
  std::vector<std::unique_ptr<WssClient>> hostile;
  for (int i = 0; i < 512; ++i) {
    auto c = std::make_unique<WssClient>();
    if (!c->Connect(port(), "", 10000)) continue;
    if (c->SendText(status)) (void)c->ReadText(10000);
    hostile.push_back(std::move(c));
  }
  EXPECT_LE(DmSitef->Sessions().ConnectionsNaming(uuid), 8u);
  auto front_end = Connect();
  EXPECT_FALSE(StartSession(*front_end).empty());
  ASSERT_TRUE(front_end->SendText(kVersionAsk));
  EXPECT_TRUE(IsVersionReply(front_end->ReadText()));
}

// 300 idle connections to a service limited to 256 descriptors: the service
// lowers its caps to fit, and the front end's "/version" and a payment with a
// request_id work.
TEST_F(HostileLocalTest, IdleConnectionsBeyondTheDescriptorLimitLeaveTheFrontEndServed) {
  StartBackOffice();
  StopService();
  TServiceProcess service(tree(), {"/usr/bin/prlimit", "--nofile=256:256", "--"});
  ASSERT_NE(ConnectWhenUp(port()), nullptr);
  std::vector<std::unique_ptr<WssClient>> idle;
  for (int i = 0; i < 300; ++i) {
    auto c = std::make_unique<WssClient>();
    if (c->Connect(port(), "", 10000)) idle.push_back(std::move(c));
  }
  std::string uuid;
  std::unique_ptr<WssClient> front_end = Connect();
  uuid = StartSession(*front_end);
  ASSERT_FALSE(uuid.empty());
  ASSERT_TRUE(front_end->SendText(kVersionAsk));
  std::optional<std::string> version = front_end->ReadText();
  EXPECT_TRUE(IsVersionReply(version)) << version.value_or("(none)");
  TPaymentRequest request;
  request.session_uuid = uuid;
  std::string json = request.ToJson();
  json.insert(json.size() - 1, R"(,"request_id":"idle-flood-1")");
  TPaymentDialogue dialogue;
  dialogue.drain_ms = 700;
  TDialogueOutcome paid = dialogue.Run(*front_end, json);
  EXPECT_EQ(paid.Status(), "approved") << Describe(paid);
  EXPECT_NE(ServiceLog().find("Limites do processo: 256 descritores"), std::string::npos);
  EXPECT_EQ(service.Child().Wait(0), TChildProcess::TWaitResult::TimedOut) << "the service is still up";
}

}  // namespace
}  // namespace lumora::test
