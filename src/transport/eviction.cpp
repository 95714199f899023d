/*
 * Ranks every unprotected connection by stage and age against now_ms and returns the index of the
 * smallest (rank, accepted_at_ms) pair.
 */
#include "transport/eviction.h"

#include <tuple>

namespace lumora {

std::optional<size_t> PickEvictionVictim(const std::vector<TEvictionCandidate>& connections, int64_t now_ms) {
  // The order of the header's list, then acceptance.
  auto rank = [now_ms](const TEvictionCandidate& c) {
    const int64_t age = now_ms - c.accepted_at_ms;
    switch (c.progress) {
      case TConnectionProgress::kTls:
        // Example at now_ms 1000: a kTls connection accepted at 700 (age 300) ranks 1 and goes
        // before an upgraded one accepted at 100 (age 900, rank 3).
        return age >= kEvictionGraceMs ? 1 : 4;
      case TConnectionProgress::kTlsHello:
      case TConnectionProgress::kUpgrade:
        return age >= kEvictionStuckMs ? 2 : 5;
      default:
        return age >= kEvictionGraceMs ? 3 : 6;
    }
  };
  auto key = [&rank](const TEvictionCandidate& c) { return std::make_tuple(rank(c), c.accepted_at_ms); };
  std::optional<size_t> victim;
  for (size_t i = 0; i < connections.size(); ++i) {
    if (connections[i].progress == TConnectionProgress::kProtected) continue;
    // Strict less-than keeps the earlier index when two keys are equal.
    if (!victim || key(connections[i]) < key(connections[*victim])) victim = i;
  }
  return victim;
}

}  // namespace lumora
