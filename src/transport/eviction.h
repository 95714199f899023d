#pragma once
// Which connection makes room when the listener is at a connection cap: a
// pure choice over what each connection has shown, so the rule runs in tests
// without sockets. Called by TServerThread on its thread.
//
// A connection with a request in progress or a live session is never chosen.
// Among the others the one that has got least far goes first: the TLS
// handshake not finished (bytes received do not count: a client that sends a
// few bytes and stops has got no further than one that sends none), then the
// WebSocket upgrade not finished, then upgraded with no request in progress;
// within a rank the oldest goes first. A front end gets through every stage in
// milliseconds, so a flood of new connections evicts its own kind before the
// front end's connection becomes the oldest of its rank.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumora {

enum class TConnectionProgress : uint8_t {
  kTls,       // accepted, TLS handshake not finished
  kUpgrade,   // TLS done, WebSocket upgrade not finished
  kUpgraded,  // upgraded, no request in progress
  kProtected, // a request in progress, or a live session: never evicted
};

struct TEvictionCandidate {
  TConnectionProgress progress;
  int64_t accepted_at_ms;  // any monotonic clock; smaller is older
};

// The index of the connection to close, or nothing when every one is
// protected.
std::optional<size_t> PickEvictionVictim(const std::vector<TEvictionCandidate>& connections);

}  // namespace lumora
