#pragma once
// TServerThread: the listener thread of the WebSocket server. Its thread
// activates the server (loads the TLS files of Certificado/ beside the
// executable, binds each listed address on the port (loopback by default) and
// logs where it listens; an address that cannot be bound is logged and
// skipped; when none can be, or the TLS files fail, the failure is logged,
// the thread ends and WaitActive answers false, for the service to end),
// then accepts connections and gives each its own thread, which runs the
// connect (TLS handshake), execute (WebSocket handshake and the start of the
// connection's reader, then one message at a time from its inbox into the
// connection handler) and disconnect handlers.
//
// Room for a new connection is made, not refused: when the connections
// without a live session (TClientChannel::SetSessionLease), or all
// connections, are at their cap, one connection is closed for the new one,
// chosen by how far it has got (PickEvictionVictim: never one with a request
// in progress or a live session; the least progress, then the oldest). A new
// connection is refused only when every connection is protected so. So a
// local client that keeps many connections open at any stage (before TLS,
// before the upgrade, upgraded) cannot keep the front end out.
//
// Created, started and stopped by TLumoraSiTefService on the service thread.
// Stop closes the listener and every connection and joins every thread; no
// thread is left detached. Waits block on sockets and a wake-up pipe only.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "transport/client_connection.h"
#include "transport/tls_stream.h"
#include "transport/transport_stats.h"

namespace lumora {

// What the layer above does with the connections: the data module implements
// it. Must outlive the TServerThread that calls it.
class TConnectionHandler {
 public:
  virtual ~TConnectionHandler() = default;
  // On the connection's thread, whose channel is the thread's current one:
  // handles one message the connection's reader has received (never empty).
  virtual void HandleClientMessage(const std::string& text, TClientChannel& channel) = 0;
  // The connection has ended (any thread, possibly while its own thread is
  // still inside HandleClientMessage).
  virtual void ClientChannelEnded(TClientChannel* channel) = 0;
  // On the connection's thread after its last message, for connections that
  // completed the TLS handshake.
  virtual void ClientDisconnected(TClientChannel* channel) = 0;
};

// Who may connect: the addresses listened on, the origins a browser's
// upgrade request may name.
struct TListenOptions {
  std::vector<std::string> addresses = {"127.0.0.1", "::1"};  // numeric IPv4/IPv6
  // Empty: loopback pages and the service's own http origin only
  // (OriginAllowed); an item "*": any origin.
  std::vector<std::string> allowed_origins;
  int tls_min_version = TLS1_2_VERSION;  // or TLS1_3_VERSION
  // Connections served at once, and those of them without a live session; at
  // either cap one connection is closed for the new one (PickEvictionVictim;
  // logged once each time a cap is reached).
  size_t max_connections = 512;
  size_t max_connections_without_session = 256;
  // From accept to the end of the WebSocket upgrade.
  int handshake_timeout_ms = 10000;
  // Bytes all incoming messages may hold at once beyond each connection's
  // reserve (TIncomingBudget); a message that would pass it ends its
  // connection with close 1009.
  size_t max_incoming_bytes = size_t{256} << 20;
  // Called by the listener's loop on every turn, and a turn comes at least
  // every heartbeat_ms (0: only when a connection arrives): the service's
  // watchdog ping, which stops when the loop hangs. Never from a connection's
  // thread, so a slow operation does not hold it back.
  std::function<void()> heartbeat;
  int heartbeat_ms = 0;
  // Where refusals are counted (null: nowhere); must outlive the listener.
  TTransportStats* stats = nullptr;
};

// The connections served at one moment.
struct TConnectionCounts {
  size_t open = 0;
  size_t without_session = 0;
};

class TServerThread {
 public:
  using TLogFn = TWebSocketChannel::TLogFn;

  // Port 0 lets the system choose one (tests); Port() then tells which.
  // handler may be null (messages are then read and dropped); log receives
  // the transport's service-log lines and may be empty.
  TServerThread(int port, TConnectionHandler* handler, TLogFn log, TListenOptions options = {});
  ~TServerThread();
  TServerThread(const TServerThread&) = delete;
  TServerThread& operator=(const TServerThread&) = delete;

  void Start();
  // Deactivates the server: closes the listener and every connection, then
  // waits for all threads. Safe to call twice.
  void Stop();

  // The listening port (the bound one once active).
  int Port() const { return port_.load(); }
  bool Active() const { return active_.load(); }
  // Waits up to timeout_ms until the server is active or its activation has
  // failed; true when active.
  bool WaitActive(int timeout_ms);
  // The addresses the listening sockets are bound to, read from the sockets
  // ("127.0.0.1:443", "[::1]:443"); empty when not active.
  std::vector<std::string> BoundAddresses() const;
  // Connections whose threads have not been joined yet.
  size_t ConnectionCount();
  // Connections open (not closing), and those of them without a live
  // session. Any thread.
  TConnectionCounts Counts();

 private:
  void Execute();
  void Activate();
  void AcceptPending(int listen_fd);
  // Closes one connection (PickEvictionVictim) when a cap is reached; false
  // when there is no room (every connection is protected).
  bool MakeRoom();
  void ReapFinished();
  void CloseAllConnections();
  void Wake();
  // fd: the connection's socket (owned by its stream, open until it is freed).
  void RunConnection(TClientConnection& c, int fd);

  // The three connection handlers, on the connection's thread.
  bool OnConnect(TClientConnection& c, int fd);
  // False once the connection has ended and its inbox is empty.
  bool OnExecute(TClientConnection& c);
  void OnDisconnect(TClientConnection& c);

  std::atomic<int> port_;
  TConnectionHandler* const handler_;
  const TLogFn log_;
  std::thread thread_;
  std::atomic<bool> active_{false};
  std::atomic<bool> stopping_{false};
  const TListenOptions options_;
  std::vector<int> listen_fds_;  // listener thread only, read by BoundAddresses while active
  int wake_pipe_[2] = {-1, -1};
  TSslCtxPtr tls_;

  TMutex state_mu_;  // activation outcome
  std::condition_variable state_cv_;
  bool activation_done_ LUMORA_GUARDED_BY(state_mu_) = false;

  bool at_cap_logged_ = false;  // listener thread only
  bool evict_logged_ = false;   // listener thread only
  TIncomingBudget incoming_budget_;

  TMutex conn_mu_;  // the connection list
  std::list<std::unique_ptr<TClientConnection>> connections_ LUMORA_GUARDED_BY(conn_mu_);
};

}  // namespace lumora
