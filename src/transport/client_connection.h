#pragma once
// One accepted client connection: its TLS stream, its WebSocket channel, its
// TClientData and the thread that serves it. Owned by TServerThread, which
// creates it at accept, starts its thread, and joins and frees it when the
// thread has ended (or at Stop).
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "transport/eviction.h"
#include "transport/tls_stream.h"
#include "transport/websocket_channel.h"

namespace lumora {

enum class TClientState : uint8_t { csHandshake, csConnected };

// Per-connection state, created on the connection's first execute call.
struct TClientData {
  TClientState State = TClientState::csHandshake;
};

class TClientConnection {
 public:
  // Takes ownership of fd; log receives the connection's service log lines.
  TClientConnection(int fd, SSL_CTX* ctx, TWebSocketChannel::TLogFn log);
  TClientConnection(const TClientConnection&) = delete;
  TClientConnection& operator=(const TClientConnection&) = delete;

  TTlsSocketStream& Stream() { return stream_; }
  TWebSocketChannel& Channel() { return channel_; }
  // Ends the connection from any thread; its thread then finishes.
  void Close() { channel_.Close(); }

  std::unique_ptr<TClientData> Data;  // connection thread only
  const int64_t AcceptedAtMs;         // Clock::MonotonicMs at accept
  std::thread Thread;
  std::atomic<bool> Finished{false};
  // How far the connection has got (kTls to kUpgraded), set by its thread;
  // read by the listener when it must make room.
  std::atomic<TConnectionProgress> Progress{TConnectionProgress::kTls};
  // Its thread is handling a message (a request in progress).
  std::atomic<bool> InRequest{false};

 private:
  TTlsSocketStream stream_;
  TWebSocketChannel channel_;
};

}  // namespace lumora
