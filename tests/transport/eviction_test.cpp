#include "transport/eviction.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace lumora {
namespace {

using P = TConnectionProgress;

TEST(PickEvictionVictim, LeastProgressThenOldestNeverAProtectedOne) {
  constexpr int64_t kNow = 100000;
  constexpr int64_t kOld = kNow - 5000;  // accepted seconds ago
  constexpr int64_t kFresh = kNow - 3;   // a few milliseconds ago
  struct Case {
    const char* what;
    std::vector<TEvictionCandidate> connections;
    std::optional<size_t> victim;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"every one protected", {{P::kProtected, kOld}, {P::kProtected, kFresh}}, std::nullopt},
      // A flood of connections that sent 5 bytes and stopped, and the front
      // end's fresh one that has not sent its hello yet: bytes received do
      // not count, so the oldest of the flood goes, not the newcomer.
      {"fresh silent front end beside older 5-byte ones",
       {{P::kTls, kOld}, {P::kTls, kOld + 1}, {P::kTls, kOld + 2}, {P::kTls, kFresh}},
       0},
      {"the same when the flood is within the grace too",
       {{P::kTls, kNow - 80}, {P::kTls, kNow - 40}, {P::kTls, kFresh}},
       0},
      {"TLS unfinished before upgrade unfinished, however young among the old",
       {{P::kUpgrade, kOld}, {P::kUpgraded, kOld - 10}, {P::kTls, kNow - kEvictionGraceMs}},
       2},
      // A churn of silent sockets, every one younger than the front end,
      // whose handshake outlasts the grace on a loaded machine: its hello
      // has been answered, so a silent one goes.
      {"a front end past its grace with its hello taken beside a younger churn",
       {{P::kTls, kNow - 20}, {P::kTlsHello, kNow - 3 * kEvictionGraceMs}, {P::kTls, kNow - 10}},
       0},
      // A hostile client that sends a whole hello and stalls is not kept
      // for it once it is past the stuck limit.
      {"a hello stalled past the stuck limit before a fresh front end",
       {{P::kTlsHello, kNow - kEvictionStuckMs}, {P::kTls, kFresh}},
       0},
      {"upgrade unfinished before upgraded", {{P::kUpgraded, kOld}, {P::kUpgrade, kOld + 5}, {P::kUpgraded, kOld + 2}}, 1},
      {"within upgraded the oldest", {{P::kUpgraded, kOld + 9}, {P::kUpgraded, kOld + 3}, {P::kUpgraded, kOld + 7}}, 1},
      // Connections that went through TLS and the upgrade and idle, and the
      // front end's fresh one in its handshake: an idle one goes.
      {"fresh front end in its handshake beside older idle upgraded ones",
       {{P::kUpgraded, kOld}, {P::kUpgraded, kOld + 1}, {P::kTls, kFresh}, {P::kUpgrade, kFresh + 1}},
       0},
      {"a request in progress or a session is skipped however old",
       {{P::kProtected, 0}, {P::kUpgraded, kOld}, {P::kProtected, 1}},
       1},
      {"the same age: the first listed", {{P::kTls, kOld}, {P::kTls, kOld}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PickEvictionVictim(c.connections, kNow), c.victim) << c.what;
}

}  // namespace
}  // namespace lumora
