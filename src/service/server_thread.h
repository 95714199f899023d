#pragma once
// TServerThread: the listener thread of the WebSocket server. It binds and
// listens on its port from its own thread (activation errors end the thread
// silently, the service then runs without a listener) and serves the
// connections it accepts. Created and stopped by TLumoraSiTefService on the
// service thread; Stop closes the listener and every connection and joins.
#include <atomic>
#include <thread>

namespace lumora {

class TServerThread {
 public:
  explicit TServerThread(int port);
  ~TServerThread();
  TServerThread(const TServerThread&) = delete;
  TServerThread& operator=(const TServerThread&) = delete;

  void Start();
  // Deactivates the server and waits for the thread. Safe to call twice.
  void Stop();

  int Port() const { return port_; }
  // True while the listening socket is open.
  bool Active() const { return active_.load(); }

 private:
  void Execute();

  const int port_;
  std::thread thread_;
  std::atomic<bool> active_{false};
  std::atomic<bool> stopping_{false};
  int wake_pipe_[2] = {-1, -1};
};

}  // namespace lumora
