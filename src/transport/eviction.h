#pragma once
// Which connection makes room when the listener is at a connection cap: a
// pure choice over what each connection has shown, so the rule runs in tests
// without sockets. Called by TServerThread on its thread.
//
// A connection with a request in progress or a live session is never chosen.
// The others go in this order, the oldest first within each:
//   1. no whole ClientHello after kEvictionGraceMs (bytes received do not
//      count: a client that sends a few bytes and stops has got no further
//      than one that sends none);
//   2. a hello, but TLS or the upgrade not finished after kEvictionStuckMs;
//   3. upgraded and idle after kEvictionGraceMs;
//   4. no hello yet, within the grace;
//   5. a hello, TLS or the upgrade in progress, within kEvictionStuckMs;
//   6. upgraded within the grace.
// A front end sends its ClientHello at once and goes on through TLS and the
// upgrade, so neither a flood of silent sockets (1, or 4 and older than it)
// nor one of connections that hurry through both stages and idle (3) closes
// its connection on the way in, however long the rest of its handshake takes
// on a loaded machine, up to kEvictionStuckMs. A flood so fast that every
// silent socket is younger than the grace falls back to age alone, where the
// front end stays as long as its hello is quicker than the time the flood
// takes to open a cap's worth of connections.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumora {

enum class TConnectionProgress : uint8_t {
  kTls,       // accepted, no whole ClientHello yet
  kTlsHello,  // ClientHello read and answered, TLS handshake not finished
  kUpgrade,   // TLS done, WebSocket upgrade not finished
  kUpgraded,  // upgraded, no request in progress
  kProtected, // a request in progress, or a live session: never evicted
};

struct TEvictionCandidate {
  TConnectionProgress progress;
  int64_t accepted_at_ms;  // any monotonic clock; smaller is older
};

constexpr int64_t kEvictionGraceMs = 200;
constexpr int64_t kEvictionStuckMs = 1000;

// The index of the connection to close at now_ms (the clock of
// accepted_at_ms), or nothing when every one is protected.
std::optional<size_t> PickEvictionVictim(const std::vector<TEvictionCandidate>& connections, int64_t now_ms);

}  // namespace lumora
