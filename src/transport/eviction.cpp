#include "transport/eviction.h"

#include <tuple>

namespace lumora {

std::optional<size_t> PickEvictionVictim(const std::vector<TEvictionCandidate>& connections, int64_t now_ms) {
  // Ordered by: in its grace, then progress, then acceptance.
  auto key = [now_ms](const TEvictionCandidate& c) {
    return std::make_tuple(now_ms - c.accepted_at_ms < kEvictionGraceMs, c.progress, c.accepted_at_ms);
  };
  std::optional<size_t> victim;
  for (size_t i = 0; i < connections.size(); ++i) {
    if (connections[i].progress == TConnectionProgress::kProtected) continue;
    if (!victim || key(connections[i]) < key(connections[*victim])) victim = i;
  }
  return victim;
}

}  // namespace lumora
