#include "transport/server_thread.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "platform/clock.h"
#include "platform/paths.h"
#include "transport/websocket_codec.h"

namespace lumora {

namespace {

// A peer that has gone makes a socket write raise SIGPIPE, which would end
// the process: writes must fail with EPIPE instead.
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

int OpenListener(int port, int family) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  if (rc != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

}  // namespace

TServerThread::TServerThread(int port, TConnectionHandler* handler, TLogFn log)
    : port_(port), handler_(handler), log_(std::move(log)) {
  IgnoreSigpipe();
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
}

TServerThread::~TServerThread() {
  Stop();
  if (wake_pipe_[0] >= 0) ::close(wake_pipe_[0]);
  if (wake_pipe_[1] >= 0) ::close(wake_pipe_[1]);
}

void TServerThread::Start() { thread_ = std::thread([this] { Execute(); }); }

void TServerThread::Stop() {
  stopping_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
}

void TServerThread::Wake() {
  if (wake_pipe_[1] >= 0) {
    char b = 1;
    (void)!::write(wake_pipe_[1], &b, 1);
  }
}

bool TServerThread::WaitActive(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  TMutexLock lock(state_mu_);
  while (!activation_done_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !lock.WaitFor(state_cv_, left)) break;
  }
  return active_.load();
}

size_t TServerThread::ConnectionCount() {
  TMutexLock lock(conn_mu_);
  return connections_.size();
}

void TServerThread::Activate() {
  if (wake_pipe_[0] < 0) throw std::runtime_error("pipe");
  tls_ = CreateServerTlsContext(ExeDir() + "Certificado/");
  listen_fd_ = OpenListener(port_, AF_INET6);
  if (listen_fd_ < 0) listen_fd_ = OpenListener(port_, AF_INET);  // no IPv6 on this host
  if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "listen");
  port_ = BoundPort(listen_fd_);
}

void TServerThread::Execute() {
  bool ok = false;
  try {
    Activate();
    ok = true;
  } catch (...) {
    // Port in use, missing or unreadable TLS files: the service goes on
    // without a listener.
  }
  active_ = ok;
  {
    TMutexLock lock(state_mu_);
    activation_done_ = true;
  }
  state_cv_.notify_all();
  if (!ok) return;

  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) {
      char buf[64];
      while (::read(wake_pipe_[0], buf, sizeof buf) > 0) {
      }
    }
    if (stopping_) break;
    if (fds[0].revents & POLLIN) AcceptPending();
    ReapFinished();
  }
  ::close(listen_fd_);
  listen_fd_ = -1;
  active_ = false;
  CloseAllConnections();
}

void TServerThread::AcceptPending() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: the pending connection stays queued; try again
        // a little later instead of spinning on the ready listener.
        pollfd p{wake_pipe_[0], POLLIN, 0};
        ::poll(&p, 1, 100);
      }
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_unique<TClientConnection>(fd, tls_.get(), log_);
    conn->Channel().SetOnClosed([this](TWebSocketChannel* channel) {
      if (handler_) handler_->ClientChannelEnded(channel);
    });
    TClientConnection* raw = conn.get();
    try {
      raw->Thread = std::thread([this, raw] { RunConnection(*raw); });
    } catch (const std::system_error&) {
      continue;  // no thread to be had: the connection is dropped
    }
    TMutexLock lock(conn_mu_);
    connections_.push_back(std::move(conn));
  }
}

void TServerThread::ReapFinished() {
  std::list<std::unique_ptr<TClientConnection>> done;
  {
    TMutexLock lock(conn_mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if ((*it)->Finished) done.splice(done.end(), connections_, it);
      it = next;
    }
  }
  for (auto& c : done)
    if (c->Thread.joinable()) c->Thread.join();
}

void TServerThread::CloseAllConnections() {
  std::list<std::unique_ptr<TClientConnection>> all;
  {
    TMutexLock lock(conn_mu_);
    for (auto& c : connections_) c->Close();
  }
  for (;;) {
    {
      TMutexLock lock(conn_mu_);
      if (connections_.empty()) break;
      all.splice(all.end(), connections_, connections_.begin());
    }
    if (all.back()->Thread.joinable()) all.back()->Thread.join();
  }
}

void TServerThread::RunConnection(TClientConnection& c) {
  bool tls_ok = false;
  try {
    tls_ok = OnConnect(c);
    if (tls_ok) {
      TScopedClientChannel current(&c.Channel());
      while (!stopping_ && c.Channel().Connected()) OnExecute(c);
    }
  } catch (...) {
    // A failed read or write ends this connection only.
  }
  c.Close();
  if (tls_ok) {
    try {
      OnDisconnect(c);
    } catch (...) {
    }
  }
  c.Finished = true;
  Wake();
}

bool TServerThread::OnConnect(TClientConnection& c) {
  int left = static_cast<int>(kHandshakeTimeoutMs - (Clock::Get().MonotonicMs() - c.AcceptedAtMs));
  bool timed_out = false;
  if (left > 0 && c.Stream().Handshake(left, timed_out)) return true;
  if ((timed_out || left <= 0) && log_) log_("Conexão encerrada: handshake TLS não concluído em 30 segundos.");
  return false;
}

void TServerThread::OnExecute(TClientConnection& c) {
  if (!c.Data) c.Data = std::make_unique<TClientData>();
  if (c.Data->State == TClientState::csHandshake) {
    if (c.Channel().WebSocketHandshake(c.AcceptedAtMs + kHandshakeTimeoutMs)) c.Data->State = TClientState::csConnected;
    return;
  }
  if (handler_) {
    handler_->HandleNextMessage(c.Channel());
  } else {
    std::string text;
    c.Channel().DecodeWebSocketFrame(text, -1);
  }
}

void TServerThread::OnDisconnect(TClientConnection& c) {
  if (handler_) handler_->ClientDisconnected(&c.Channel());
}

}  // namespace lumora
