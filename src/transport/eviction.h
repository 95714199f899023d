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
// within a rank the oldest goes first. A connection in its first
// kEvictionGraceMs goes only when every other one is as young: a front end
// gets through TLS and the upgrade well within it, so neither a flood of
// silent sockets (older than it, so gone first) nor one of connections that
// hurry through both stages and idle (older than the grace, so gone first)
// closes its connection on the way in. A flood so fast that every connection
// is younger than the grace falls back to rank and age alone, where the
// front end stays as long as its handshake is shorter than the time the
// flood takes to open a cap's worth of connections.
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

constexpr int64_t kEvictionGraceMs = 200;

// The index of the connection to close at now_ms (the clock of
// accepted_at_ms), or nothing when every one is protected.
std::optional<size_t> PickEvictionVictim(const std::vector<TEvictionCandidate>& connections, int64_t now_ms);

}  // namespace lumora
