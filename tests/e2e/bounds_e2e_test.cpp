// Bounds on what clients can make the staged service hold: the connection
// cap, with the front end paying while it is reached; the session cap; the
// memory of a burst of large messages given back.
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "e2e/fault_fixture.h"
#include "platform/process.h"
#include "wire/json_writer.h"

namespace lumora::test {
namespace {

class BoundsE2ETest : public FaultTest {
 protected:
  BoundsE2ETest() { ini_extra_ = "max_connections=6\r\n"; }
};

TEST_F(BoundsE2ETest, FrontEndPaysWhileTheConnectionCapIsReached) {
  StartBackOffice();
  std::string uuid;
  std::unique_ptr<WssClient> front_end = ConnectWithSession(uuid);
  ASSERT_FALSE(uuid.empty());
  // Idle connections fill the cap and more knock: those are closed at once.
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(ConnectLoopbackTcp(port()));
  WssClient refused;
  EXPECT_FALSE(refused.Connect(port(), "", 5000));

  TPaymentDialogue dialogue;
  TPaymentRequest request;
  request.session_uuid = uuid;
  TDialogueOutcome out = dialogue.Run(*front_end, request.ToJson());
  EXPECT_EQ(out.Status(), "approved") << Describe(out);
  for (int fd : idle)
    if (fd >= 0) ::close(fd);
  EXPECT_NE(ServiceLog().find("Conexão recusada: limite de 6 conexões simultâneas atingido (max_connections)."),
            std::string::npos);
}

class SessionCapE2ETest : public E2ETest {
 protected:
  SessionCapE2ETest() { ini_extra_ = "max_sessions=2\r\n"; }
};

TEST_F(SessionCapE2ETest, StartAtTheCapIsRefusedNamingIt) {
  auto client = Connect();
  ASSERT_FALSE(StartSession(*client).empty());
  ASSERT_FALSE(StartSession(*client).empty());
  ASSERT_TRUE(client->SendText(TJsonWriter()
                                   .Add("route", "/session/start")
                                   .Add("type", "session")
                                   .Add("token", SessionToken(SessionClaims{}))
                                   .ToString()));
  EXPECT_EQ(client->ReadText(), TJsonWriter()
                                    .Add("type", "error")
                                    .Add("message", "Limite de sessões atingido (max_sessions = 2).")
                                    .ToString());
  EXPECT_NE(ServiceLog().find("Início de sessão recusado: Limite de sessões atingido (max_sessions = 2)."),
            std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

long ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long kb = 0;
  while (in >> key) {
    if (key == "VmRSS:") in >> kb;
    std::string rest;
    std::getline(in, rest);
  }
  return kb;
}

// Five connections each send a 40 MiB message at once and stay connected:
// afterwards the process's resident memory is back near where it was. Loose
// on purpose (the service runs in this process, the clients too); the fault
// it guards against kept about 60 MiB per connection thread.
class BurstE2ETest : public E2ETest {
 protected:
  // Room for the whole burst at once.
  BurstE2ETest() { ini_extra_ = "max_incoming_mib=256\r\n"; }
};

TEST_F(BurstE2ETest, MemoryComesBackNearIdleAfterABurst) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer holds freed memory back on purpose";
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
  const long idle_kb = ResidentKb();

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
  const long after_kb = ResidentKb();
  EXPECT_LT(after_kb - idle_kb, 64 * 1024) << "RSS at idle " << idle_kb << " kB, after the burst " << after_kb << " kB";
}

// The peak resident memory of a process, in kB.
long PeakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long kb = 0;
  while (in >> key) {
    if (key == "VmHWM:") in >> kb;
    std::string rest;
    std::getline(in, rest);
  }
  return kb;
}

// Messages that parse into far more memory than their text (empty objects,
// some tens of bytes each once parsed), sent without a session to the real
// executable with the default settings: one of 60 MiB, then three of 48 MiB
// at once; then four messages of one 60 MiB text each at once (held as text
// and as parsed value). Each is refused, answered or its connection closed
// at the incoming budget; the service stays up and its peak within 300 MB.
TEST_F(E2ETest, HostileJsonDoesNotBlowUpMemory) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's own memory would be measured";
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
  for (int i = 0; i < 200 && !probe; ++i) {
    auto c = std::make_unique<WssClient>();
    if (c->Connect(port(), "", 2000)) {
      probe = std::move(c);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_TRUE(probe);
  const std::string ask = R"({"route":"/version","type":"version","category":"none"})";
  const std::string reply =
      R"({"type":"error","message":"Categoria inv\u00E1lida. Valores permitidos [service_exe, clisitef_dll]"})";
  auto hostile = [&](size_t mib, bool objects) {
    std::string text = ask.substr(0, ask.size() - 1) + R"(,"pad":[)";
    text.reserve((mib << 20) + 16);
    if (objects) {
      while (text.size() + 4 < (mib << 20)) text += "{},";
      return text + "{}]}";
    }
    return text + "\"" + std::string((mib << 20) - text.size() - 4, 'x') + "\"]}";
  };
  struct Round {
    int connections;
    size_t mib;
    bool objects;
  } rounds[] = {{1, 60, true}, {3, 48, true}, {4, 60, false}};
  int answered = 0;
  for (const Round& r : rounds) {
    std::vector<std::thread> senders;
    std::vector<int> ok(r.connections, 0);
    for (int i = 0; i < r.connections; ++i) {
      senders.emplace_back([&, i] {
        // The big message, then a small one: its answer shows the big one
        // has been dealt with (the budget may close the connection instead).
        WssClient c;
        ok[i] = c.Connect(port(), "", 5000) && c.SendText(hostile(r.mib, r.objects)) && c.SendText(ask) &&
                c.ReadText(120000) == reply;
      });
    }
    for (std::thread& t : senders) t.join();
    for (int b : ok) answered += b;
  }
  EXPECT_GE(answered, 3);
  ASSERT_TRUE(probe->SendText(ask));
  EXPECT_EQ(probe->ReadText(), reply);
  const long peak_kb = PeakKb(child.Pid());
  RecordProperty("peak_kb", std::to_string(peak_kb));
  EXPECT_EQ(child.Wait(0), TChildProcess::TWaitResult::TimedOut) << "the service is still up";
  EXPECT_GT(peak_kb, 0);
  EXPECT_LT(peak_kb, 300 * 1000) << "peak resident memory in kB";
}

}  // namespace
}  // namespace lumora::test
