// TSessionList: exact look-up, removal of the first match, sessions that
// outlive their removal while a handler holds them.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "dispatch/session.h"
#include "support/fake_channel.h"

namespace lumora {
namespace {

const std::string kUuid = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";

TEST(SessionList, FindsOnlyTheExactUuid) {
  TSessionList list;
  auto* conn = reinterpret_cast<TClientChannel*>(0x10);
  list.AddItem(kUuid, 45000.5, conn);
  std::shared_ptr<TSession> s = list.GetSession(kUuid);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->FSession_UUID, kUuid);
  EXPECT_EQ(s->FExpirationDateTime, 45000.5);
  EXPECT_EQ(s->FIdContext, conn);
  EXPECT_EQ(list.GetSession("0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"), nullptr);
  EXPECT_EQ(list.GetSession(kUuid + " "), nullptr);
  EXPECT_EQ(list.GetSession(""), nullptr);
}

TEST(SessionList, PurgeRemovesTheSessionsExpiredAtTheGivenTime) {
  TSessionList list;
  list.AddItem("A", 100.0, nullptr);
  list.AddItem("B", 200.0, nullptr);
  list.AddItem("C", 150.0, nullptr);
  EXPECT_EQ(list.PurgeExpired(99.0), 0u);
  EXPECT_EQ(list.PurgeExpired(150.0), 2u);  // expiring at that instant counts
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_NE(list.GetSession("B"), nullptr);
}

TEST(SessionList, DeleteRemovesTheFirstMatchOnly) {
  TSessionList list;
  list.AddItem("A", 1, nullptr);
  list.AddItem("B", 2, nullptr);
  list.AddItem("A", 3, nullptr);  // never made by the service, but the rule holds
  list.DeleteItem("A");
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.GetSession("A")->FExpirationDateTime, 3);
  list.DeleteItem("missing");
  EXPECT_EQ(list.Count(), 2u);
  list.DeleteItem("B");
  list.DeleteItem("A");
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_EQ(list.GetSession("A"), nullptr);
}

TEST(SessionList, AHeldSessionSurvivesItsRemoval) {
  TSessionList list;
  list.AddItem(kUuid, 7, nullptr);
  std::shared_ptr<TSession> held = list.GetSession(kUuid);
  list.DeleteItem(kUuid);
  EXPECT_EQ(list.GetSession(kUuid), nullptr);
  EXPECT_EQ(held->FSession_UUID, kUuid);
  EXPECT_EQ(held.use_count(), 1);
}

// A token replayed over and over keeps at most its cap of sessions: its
// oldest leave (and say so through their live flag), other tokens' stay.
TEST(SessionList, ATokenBeyondItsCapReplacesItsOldestSession) {
  TSessionList list;
  list.AddItem("front-end", 9, nullptr, {}, "token-b", 2);
  std::vector<std::shared_ptr<TSession>> replayed;
  for (int i = 0; i < 5; ++i) replayed.push_back(list.AddItem("r" + std::to_string(i), 9, nullptr, {}, "token-a", 2));
  EXPECT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.CountForToken("token-a"), 2u);
  EXPECT_NE(list.GetSession("front-end"), nullptr);
  EXPECT_EQ(list.GetSession("r2"), nullptr);
  EXPECT_NE(list.GetSession("r3"), nullptr);
  EXPECT_NE(list.GetSession("r4"), nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(replayed[i]->FLive->load(), i >= 3) << i;
  // Sessions without a token id are not counted per token.
  list.AddItem("x", 9, nullptr);
  list.AddItem("y", 9, nullptr);
  EXPECT_EQ(list.Count(), 5u);
  // Finishing or expiring clears the flag too.
  std::shared_ptr<TSession> front_end = list.GetSession("front-end");
  list.DeleteItem("front-end");
  EXPECT_FALSE(front_end->FLive->load());
  list.PurgeExpired(10);
  EXPECT_FALSE(replayed[4]->FLive->load());
  EXPECT_EQ(list.Count(), 0u);
}

// Connections add, check and finish sessions at the same time.
TEST(SessionList, ConnectionsShareTheListSafely) {
  TSessionList list;
  std::vector<std::thread> threads;
  std::vector<int> found(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&list, &found, t] {
      for (int i = 0; i < 300; ++i) {
        const std::string uuid = std::to_string(t) + "-" + std::to_string(i);
        list.AddItem(uuid, i, nullptr);
        if (auto s = list.GetSession(uuid); s && s->FExpirationDateTime == i) ++found[t];
        if (i % 2 == 0) list.DeleteItem(uuid);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(found, std::vector<int>(4, 300));
  EXPECT_EQ(list.Count(), 4u * 150u);
  EXPECT_NE(list.GetSession("3-299"), nullptr);
  EXPECT_EQ(list.GetSession("3-298"), nullptr);
}

// A connection that ends tells the list (as the data module's hook does),
// from whichever thread closes it.
class TEndingChannel : public test::TFakeChannel {
 public:
  explicit TEndingChannel(TSessionList& list) : list_(list) {}
  void Close() override {
    if (!Connected()) return;
    test::TFakeChannel::Close();
    list_.ForgetConnection(this);
  }

 private:
  TSessionList& list_;
};

// At the cap, a new connection naming a session closes the session's oldest
// connection that runs no TEF operation, and is served itself; naming again
// keeps a connection's place; an ended connection or a session that leaves
// frees its places.
TEST(SessionList, ASessionIsNamedByAtMostItsCapOfConnections) {
  TSessionList list;
  list.SetConnectionCap(3);
  auto session = list.AddItem("S", 1e9, nullptr);
  auto other = list.AddItem("T", 1e9, nullptr);
  std::vector<std::unique_ptr<TEndingChannel>> c;
  for (int i = 0; i < 6; ++i) c.push_back(std::make_unique<TEndingChannel>(list));

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(list.NameConnection(session, c[i].get(), nullptr));
  EXPECT_TRUE(list.NameConnection(session, c[0].get(), nullptr)) << "named again: no new place";
  EXPECT_EQ(list.ConnectionsNaming("S"), 3u);
  for (auto& ch : c) EXPECT_TRUE(ch->Connected());

  // c[0], the oldest, runs the TEF operation: c[1] makes room for c[3].
  ASSERT_TRUE(list.NameConnection(session, c[3].get(), c[0].get()));
  EXPECT_TRUE(c[0]->Connected());
  EXPECT_FALSE(c[1]->Connected());
  EXPECT_TRUE(c[3]->Connected());
  EXPECT_EQ(list.ConnectionsNaming("S"), 3u);

  // A connection that names another session leaves the first's count.
  ASSERT_TRUE(list.NameConnection(other, c[2].get(), nullptr));
  EXPECT_EQ(list.ConnectionsNaming("S"), 2u);
  EXPECT_EQ(list.ConnectionsNaming("T"), 1u);
  // One that ends leaves it too.
  c[3]->Close();
  EXPECT_EQ(list.ConnectionsNaming("S"), 1u);
  // A finished session's connections name nothing; naming it fails.
  list.DeleteItem("S");
  EXPECT_EQ(list.ConnectionsNaming("S"), 0u);
  EXPECT_FALSE(list.NameConnection(session, c[4].get(), nullptr));
  EXPECT_FALSE(session->FLive->load());
}

// 512 connections naming one session, from several threads at once: no
// more than the cap stay open and counted.
TEST(SessionList, ManyConnectionsNamingOneSessionAtOnceKeepTheCap) {
  TSessionList list;
  list.SetConnectionCap(8);
  auto session = list.AddItem("S", 1e9, nullptr);
  std::vector<std::unique_ptr<TEndingChannel>> c;
  for (int i = 0; i < 512; ++i) c.push_back(std::make_unique<TEndingChannel>(list));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < 512; i += 4) EXPECT_TRUE(list.NameConnection(session, c[i].get(), nullptr));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(list.ConnectionsNaming("S"), 8u);
  size_t open = 0;
  for (auto& ch : c) open += ch->Connected();
  EXPECT_EQ(open, 8u);
}

// Expired sessions leave with their places, and their leases end.
TEST(SessionList, PurgeEndsTheLeasesAndPlacesOfExpiredSessions) {
  TSessionList list;
  auto old_one = list.AddItem("A", 100.0, nullptr);
  TEndingChannel ch(list);
  ASSERT_TRUE(list.NameConnection(old_one, &ch, nullptr));
  EXPECT_EQ(list.PurgeExpired(100.0), 1u);
  EXPECT_FALSE(old_one->FLive->load());
  EXPECT_EQ(list.ConnectionsNaming("A"), 0u);
  EXPECT_TRUE(ch.Connected());
}

}  // namespace
}  // namespace lumora
