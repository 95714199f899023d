// TSessionList: exact look-up, removal of the first match, sessions that
// outlive their removal while a handler holds them.
#include <gtest/gtest.h>

#include <thread>

#include "dispatch/session.h"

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

}  // namespace
}  // namespace lumora
