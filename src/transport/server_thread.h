#pragma once
// TServerThread: the listener thread of the WebSocket server. Its thread
// activates the server (loads the TLS files of Certificado/ beside the
// executable, binds all local addresses on the port, listens; an activation
// error ends the thread silently and the service runs without a listener),
// then accepts connections and gives each its own thread, which runs the
// connect (TLS handshake), execute (WebSocket handshake, then one message at a
// time into the connection handler) and disconnect handlers.
//
// Created, started and stopped by TLumoraSiTefService on the service thread.
// Stop closes the listener and every connection and joins every thread; no
// thread is left detached. Waits block on sockets and a wake-up pipe only.
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/mutex.h"
#include "transport/client_connection.h"
#include "transport/tls_stream.h"

namespace lumora {

// What the layer above does with the connections: the data module implements
// it. Must outlive the TServerThread that calls it.
class TConnectionHandler {
 public:
  virtual ~TConnectionHandler() = default;
  // On the connection's thread, whose channel is the thread's current one:
  // reads the next message of that connection and handles it.
  virtual void HandleNextMessage(TClientChannel& channel) = 0;
  // The connection has ended (any thread, possibly while its own thread is
  // still inside HandleNextMessage).
  virtual void ClientChannelEnded(TClientChannel* channel) = 0;
  // On the connection's thread after its last message, for connections that
  // completed the TLS handshake.
  virtual void ClientDisconnected(TClientChannel* channel) = 0;
};

class TServerThread {
 public:
  using TLogFn = TWebSocketChannel::TLogFn;

  // Port 0 lets the system choose one (tests); Port() then tells which.
  // handler may be null (messages are then read and dropped); log receives
  // the transport's service-log lines and may be empty.
  TServerThread(int port, TConnectionHandler* handler, TLogFn log);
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
  // Connections whose threads have not been joined yet.
  size_t ConnectionCount();

 private:
  void Execute();
  void Activate();
  void AcceptPending();
  void ReapFinished();
  void CloseAllConnections();
  void Wake();
  void RunConnection(TClientConnection& c);

  // The three connection handlers, on the connection's thread.
  bool OnConnect(TClientConnection& c);
  void OnExecute(TClientConnection& c);
  void OnDisconnect(TClientConnection& c);

  std::atomic<int> port_;
  TConnectionHandler* const handler_;
  const TLogFn log_;
  std::thread thread_;
  std::atomic<bool> active_{false};
  std::atomic<bool> stopping_{false};
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  TSslCtxPtr tls_;

  TMutex state_mu_;  // activation outcome
  std::condition_variable state_cv_;
  bool activation_done_ LUMORA_GUARDED_BY(state_mu_) = false;

  TMutex conn_mu_;  // the connection list
  std::list<std::unique_ptr<TClientConnection>> connections_ LUMORA_GUARDED_BY(conn_mu_);
};

}  // namespace lumora
