#include "transport/eviction.h"

namespace lumora {

std::optional<size_t> PickEvictionVictim(const std::vector<TEvictionCandidate>& connections) {
  std::optional<size_t> victim;
  for (size_t i = 0; i < connections.size(); ++i) {
    const TEvictionCandidate& c = connections[i];
    if (c.progress == TConnectionProgress::kProtected) continue;
    if (!victim) {
      victim = i;
      continue;
    }
    const TEvictionCandidate& v = connections[*victim];
    if (c.progress < v.progress || (c.progress == v.progress && c.accepted_at_ms < v.accepted_at_ms)) victim = i;
  }
  return victim;
}

}  // namespace lumora
