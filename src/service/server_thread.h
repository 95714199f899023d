#pragma once
// TServerThread: the listener thread of the WebSocket server. Its thread
// activates the server (loads the TLS files of Certificado/ beside the
// executable, binds all local addresses on the port, listens; an activation
// error ends the thread silently and the service runs without a listener),
// then accepts connections and gives each its own thread, which runs the
// connect (TLS handshake), execute (WebSocket handshake, then one message at a
// time into DmSitef) and disconnect handlers.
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

#include "service/client_connection.h"
#include "service/tls_stream.h"

namespace lumora {

class TServerThread {
 public:
  // Port 0 lets the system choose one (tests); Port() then tells which.
  explicit TServerThread(int port);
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
  std::thread thread_;
  std::atomic<bool> active_{false};
  std::atomic<bool> stopping_{false};
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  TSslCtxPtr tls_;

  std::mutex state_mu_;  // activation outcome
  std::condition_variable state_cv_;
  bool activation_done_ = false;

  std::mutex conn_mu_;  // the connection list
  std::list<std::unique_ptr<TClientConnection>> connections_;
};

}  // namespace lumora
