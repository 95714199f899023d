// Load: 200 idle connections held open while one payment runs and 20
// clients send "/version" and "/print" requests. Every reply arrives on the
// connection that asked, in order, nothing is lost or crosses over, the idle
// connections hear nothing, and once everyone has left the service's
// threads and memory return to their level.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "e2e/fault_fixture.h"

namespace lumora::test {
namespace {
namespace fs = std::filesystem;

struct TProcessFigures {
  long rss_kb = 0;
  int threads = 0;
};

TProcessFigures ReadSelf() {
  TProcessFigures f;
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") in >> f.rss_kb;
    else if (key == "Threads:") in >> f.threads;
    std::string rest;
    std::getline(in, rest);
  }
  return f;
}

// The kind of one request a load client sends, and the reply it expects.
enum class TAsk { Version, GoodPrint, BadPrint };

std::string RequestText(TAsk ask) {
  switch (ask) {
    case TAsk::Version:
      return R"({"route":"/version","type":"version","category":"service_exe"})";
    case TAsk::GoodPrint:
      return R"({"route":"/print","type":"print","file_type":"pdf","data":"JVBERi0xLjQKJSVFT0YK"})";
    case TAsk::BadPrint:
      return R"({"route":"/print","type":"print","file_type":"doc","data":"JVBERi0xLjQKJSVFT0YK"})";
  }
  return "";
}

class LoadTest : public FaultTest {
 protected:
  static constexpr int kIdle = 200;
  static constexpr int kClients = 20;
  static constexpr int kRequestsPerClient = 12;

  LoadTest() {
    // More idle connections than the default cap admits, and more documents
    // than the default print queue holds (each job ends with the queue's
    // half-second wait before the file is removed).
    ini_extra_ = "printer=lumora-load-printer\r\nmax_connections=1000\r\nmax_print_jobs=1000\r\n";
    // A payment that takes a while at the host, so the load meets it.
    sim_settings_ = FastSimSettings("PollDelayMs=20\nHostPolls=60\n");
  }

  void SetUp() override {
    FaultTest::SetUp();
    if (HasFatalFailure()) return;
    // A printing program that prints at once.
    const std::string program = tree() + "SumatraPDF.exe";
    fs::remove(program);
    WriteFile(program, "#!/bin/sh\nexit 0\n");
    fs::permissions(program, fs::perms::owner_all);
    if (!fs::exists(tree() + "libmupdf.dll")) WriteFile(tree() + "libmupdf.dll", "");
  }

  // One client's requests: a pattern of its own, so replies that crossed to
  // another connection would not fit the sequence there. The last request
  // is always a "/version", which marks the end.
  static std::vector<TAsk> Pattern(int client) {
    std::vector<TAsk> asks;
    for (int j = 0; j < kRequestsPerClient - 1; ++j) asks.push_back(static_cast<TAsk>((client + j * (client % 3 + 1)) % 3));
    asks.push_back(TAsk::Version);
    return asks;
  }
};

TEST_F(LoadTest, RepliesStayOnTheirConnectionsAndResourcesReturn) {
  StartBackOffice();
  // Warm up the code paths, then take the level to return to.
  {
    std::vector<std::unique_ptr<WssClient>> warm;
    for (int i = 0; i < 20; ++i) warm.push_back(Connect());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  malloc_trim(0);
  const TProcessFigures before = ReadSelf();

  std::vector<std::unique_ptr<WssClient>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(Connect());
    ASSERT_FALSE(idle.back()->closed()) << "idle connection " << i;
  }

  std::string uuid;
  std::unique_ptr<WssClient> payer = ConnectWithSession(uuid);
  ASSERT_FALSE(uuid.empty());
  TDialogueOutcome paid;
  std::thread payment([&] { paid = Pay(*payer, uuid); });

  std::vector<std::vector<std::string>> replies(kClients);
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      WssClient client;
      if (!client.Connect(port(), tree() + "Certificado/ca_cert.pem")) {
        failures[c] = "no connection: " + client.error();
        return;
      }
      for (TAsk ask : Pattern(c)) {
        std::optional<OffSchemaRequests> refused;  // a "doc" file_type, refused on purpose
        if (ask == TAsk::BadPrint) refused.emplace();
        if (!client.SendText(RequestText(ask))) {
          failures[c] = "send failed";
          return;
        }
      }
      // Replies until as many "/version" answers as asked (the last request
      // is one), then anything that still comes.
      const std::vector<TAsk> asks = Pattern(c);
      const long versions = std::count(asks.begin(), asks.end(), TAsk::Version);
      long seen = 0;
      while (seen < versions) {
        std::optional<std::string> m = client.ReadText(30000);
        if (!m) break;
        replies[c].push_back(*m);
        if (m->find(R"("type":"version")") != std::string::npos) ++seen;
      }
      while (std::optional<std::string> extra = client.ReadText(300)) replies[c].push_back(*extra);
    });
  }
  for (std::thread& t : clients) t.join();
  payment.join();

  for (int c = 0; c < kClients; ++c) {
    ASSERT_TRUE(failures[c].empty()) << "client " << c << ": " << failures[c];
    std::vector<std::string> expected;
    for (TAsk ask : Pattern(c)) {
      if (ask == TAsk::Version) expected.push_back("version");
      if (ask == TAsk::BadPrint) expected.push_back("error");
    }
    std::vector<std::string> got;
    for (const std::string& r : replies[c]) {
      std::optional<TJson> json = ParseJsonObject(r);
      got.push_back(json ? json->value("type", "?") : r);
    }
    EXPECT_EQ(got, expected) << "client " << c;
  }
  EXPECT_EQ(paid.Status(), "approved") << Describe(paid);
  for (const std::string& m : paid.messages) EXPECT_EQ(m.find(R"("type":"version")"), std::string::npos) << m;
  for (int i = 0; i < kIdle; ++i) EXPECT_TRUE(idle[i]->Silent(1)) << "idle connection " << i << " heard something";
  ExpectSettled();
  const TProcessFigures held = ReadSelf();

  // Everyone leaves: the connection threads end and memory comes back.
  idle.clear();
  payer.reset();
  TProcessFigures after;
  EXPECT_TRUE(Eventually([&] {
    after = ReadSelf();
    return after.threads <= before.threads;
  })) << "connection threads left behind: " << after.threads << " of " << before.threads;
  malloc_trim(0);
  after = ReadSelf();
  // A correctness check with a generous margin, not a measure: most of what
  // the load took must come back (freed thread stacks and heap stay cached in
  // part). Under a sanitizer freed memory is held back on purpose, and leaks
  // are the sanitizer's own check.
  if (!kSanitized) {
    const long grown = held.rss_kb - before.rss_kb;
    EXPECT_LT(after.rss_kb - before.rss_kb, std::max<long>(16 * 1024, grown * 6 / 10))
        << "RSS before " << before.rss_kb << " kB, with the load " << held.rss_kb << " kB, after " << after.rss_kb
        << " kB";
  }
}

}  // namespace
}  // namespace lumora::test
