#pragma once
// What a connection's threads give back while their client is silent: the
// pages of their own stack below the frames in use. The stacks keep their
// size (a connection's thread may call the TEF library, which needs all of
// it); only pages touched once, by a TLS handshake or a deep call long
// returned, go back to the system, and are zero pages again if touched anew.
namespace lumora {

// How long a connection waits for its client before giving memory back.
inline constexpr int kIdleTrimMs = 200;

// On the calling thread's own stack; a no-op on a thread it cannot measure.
void ReleaseUnusedStack();

}  // namespace lumora
