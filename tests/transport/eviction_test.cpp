#include "transport/eviction.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace lumora {
namespace {

using P = TConnectionProgress;

TEST(PickEvictionVictim, LeastProgressThenOldestNeverAProtectedOne) {
  struct Case {
    const char* what;
    std::vector<TEvictionCandidate> connections;  // accepted_at_ms: smaller is older
    std::optional<size_t> victim;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"every one protected", {{P::kProtected, 1}, {P::kProtected, 2}}, std::nullopt},
      // A flood of connections that sent 5 bytes and stopped, and the front
      // end's fresh one that has not sent its hello yet: bytes received do
      // not count, so the oldest of the flood goes, not the newcomer.
      {"fresh silent front end beside older 5-byte ones",
       {{P::kTls, 100}, {P::kTls, 101}, {P::kTls, 102}, {P::kTls, 150}},
       0},
      {"TLS unfinished before upgrade unfinished, however young",
       {{P::kUpgrade, 1}, {P::kUpgraded, 2}, {P::kTls, 300}},
       2},
      {"upgrade unfinished before upgraded", {{P::kUpgraded, 1}, {P::kUpgrade, 5}, {P::kUpgraded, 2}}, 1},
      {"within upgraded the oldest", {{P::kUpgraded, 9}, {P::kUpgraded, 3}, {P::kUpgraded, 7}}, 1},
      {"a request in progress or a session is skipped however old",
       {{P::kProtected, 0}, {P::kUpgraded, 50}, {P::kProtected, 1}},
       1},
      {"the same age: the first listed", {{P::kTls, 4}, {P::kTls, 4}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PickEvictionVictim(c.connections), c.victim) << c.what;
}

}  // namespace
}  // namespace lumora
