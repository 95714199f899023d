#pragma once
// TTransportStats: what the listener and its connections refused, counted
// for the service's metrics. Owned by whoever starts the listener (the
// service object, so the counts outlive a pause), handed to it through
// TListenOptions; the listener's and the connections' threads bump it, any
// thread reads it.
#include <atomic>
#include <cstdint>

namespace lumora {

struct TTransportStats {
  // Connections.
  std::atomic<uint64_t> refused_at_cap{0};       // every connection held a session
  std::atomic<uint64_t> evicted{0};              // closed to make room for a new one
  std::atomic<uint64_t> handshake_timeout{0};    // TLS or WebSocket handshake past its deadline
  std::atomic<uint64_t> handshake_refused{0};    // an upgrade request that is not one
  std::atomic<uint64_t> origin_refused{0};       // an origin not allowed
  // Incoming messages.
  std::atomic<uint64_t> message_too_large{0};    // past the 64 MiB of one message
  std::atomic<uint64_t> incoming_budget{0};      // past max_incoming_mib across all connections
  std::atomic<uint64_t> invalid_text{0};         // not UTF-8, or a binary message that does not decode
};

// Bumps one counter when there are stats to bump.
inline void CountIn(TTransportStats* stats, std::atomic<uint64_t> TTransportStats::*counter) {
  if (stats) (stats->*counter).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace lumora
