/*
 * Runs the listener: its thread activates the server and publishes the outcome through a condition
 * variable, then loops polling a wake pipe and every listening socket. Each accepted socket first
 * needs room (MakeRoom may close one connection) and then gets its own thread running the connect,
 * execute and disconnect handlers. A connection's thread marks it Finished and wakes the loop,
 * which joins and frees it; only the listener thread frees connections. Stop sets the stop flag
 * and writes to the wake pipe; the loop then closes the listeners and every connection and joins
 * their threads.
 */
#include "transport/server_thread.h"

#include <fcntl.h>
#include <malloc.h>
#include <arpa/inet.h>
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
#include "platform/strings.h"
#include "transport/idle_memory.h"
#include "transport/websocket_codec.h"

namespace lumora {

namespace {

// One MiB: a handled message at least this large makes the thread call malloc_trim.
constexpr size_t kTrimAfterBytes = 1 << 20;

// A peer that has gone makes a socket write raise SIGPIPE, which would end
// the process: writes must fail with EPIPE instead.
void IgnoreSigpipe() {
  // Process-wide and once only, however many servers are constructed.
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// A listening socket on one numeric address; -1 with errno set on failure
// (EINVAL for a text that is no address).
int OpenListener(const std::string& address, int port) {
  // Zeroed, so the fields not set below (padding, flow info, scope id) are zero.
  sockaddr_storage ss{};
  socklen_t len;
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
  auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
  // IPv4 is tried first; a text such as "::1" fails that parse and is tried as IPv6.
  if (::inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a6;
  } else {
    errno = EINVAL;
    return -1;
  }
  // Non-blocking, so the accept loop in AcceptPending ends with EAGAIN once the backlog is drained
  // instead of blocking.
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // "::" means IPv6 only; IPv4 is listed on its own.
  if (ss.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    // errno is saved across close so the caller logs the bind or listen failure, not the close.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // 0 when the socket's name cannot be read.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

std::string BoundAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char text[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, text, sizeof text);
    // IPv6 is bracketed so the port stays apart from the colons: "[::1]:443".
    return "[" + std::string(text) + "]:" + std::to_string(BoundPort(fd));
  }
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(BoundPort(fd));
}

}  // namespace

TServerThread::TServerThread(int port, TConnectionHandler* handler, TLogFn log, TListenOptions options)
    : port_(port),
      handler_(handler),
      log_(std::move(log)),
      options_(std::move(options)),
      incoming_budget_(options_.max_incoming_bytes) {
  IgnoreSigpipe();
  // On failure both ends stay -1: Wake becomes a no-op and Activate throws, so the server never
  // goes active.
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
}

TServerThread::~TServerThread() {
  // The listener thread is stopped and joined before the pipe it polls is closed.
  Stop();
  if (wake_pipe_[0] >= 0) ::close(wake_pipe_[0]);
  if (wake_pipe_[1] >= 0) ::close(wake_pipe_[1]);
}

// No guard: a second Start would overwrite a joinable thread.
void TServerThread::Start() { thread_ = std::thread([this] { Execute(); }); }

void TServerThread::Stop() {
  // The flag is set before the wake byte, so the loop sees it once poll returns.
  stopping_ = true;
  Wake();
  // A second Stop finds the thread already joined and only writes to the pipe.
  if (thread_.joinable()) thread_.join();
}

void TServerThread::Wake() {
  if (wake_pipe_[1] >= 0) {
    // A failed write (pipe full) is ignored: a byte already pending wakes the loop anyway.
    char b = 1;
    (void)!::write(wake_pipe_[1], &b, 1);
  }
}

bool TServerThread::WaitActive(int timeout_ms) {
  // The deadline is fixed once, so wake-ups that find no outcome yet do not extend the wait; a
  // timeout of 0 or less returns at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  TMutexLock lock(state_mu_);
  while (!activation_done_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !lock.WaitFor(state_cv_, left)) break;
  }
  // On time-out this is still false, since active_ is only set true when activation succeeds.
  return active_.load();
}

size_t TServerThread::ConnectionCount() {
  TMutexLock lock(conn_mu_);
  return connections_.size();
}

TConnectionCounts TServerThread::Counts() {
  TConnectionCounts counts;
  TMutexLock lock(conn_mu_);
  for (const auto& c : connections_) {
    // Connections closed but not yet reaped are left out of both counts.
    if (!c->Channel().Connected()) continue;  // closing already
    ++counts.open;
    if (!c->Channel().HoldsLiveSession()) ++counts.without_session;
  }
  return counts;
}

void TServerThread::Activate() {
  if (wake_pipe_[0] < 0) throw std::runtime_error("pipe");
  tls_ = CreateServerTlsContext(ExeDir() + "Certificado/", options_.tls_min_version);
  // Stays EINVAL when the address list is empty, so that case throws EINVAL.
  int last_error = EINVAL;
  for (const std::string& address : options_.addresses) {
    int fd = OpenListener(address, port_);
    if (fd < 0) {
      last_error = errno;
      if (log_)
        log_("Endereço de escuta não aberto: " + EscapeLogText(address) + " (" + std::generic_category().message(errno) +
             ").");
      continue;
    }
    // Example: with port 0 the first address may be given 43121, and every later address then
    // binds 43121 too.
    port_ = BoundPort(fd);  // port 0: every later address takes the one chosen here
    listen_fds_.push_back(fd);
  }
  // Caught in Execute, which logs it and reports failure through WaitActive.
  if (listen_fds_.empty()) throw std::system_error(last_error, std::generic_category(), "listen");
  if (log_) {
    std::string where;
    for (int fd : listen_fds_) where += (where.empty() ? "" : ", ") + BoundAddress(fd);
    log_("Servidor escutando em " + where + ".");
  }
}

std::vector<std::string> TServerThread::BoundAddresses() const {
  std::vector<std::string> out;
  // listen_fds_ is only read while active, when the listener thread no longer changes it.
  if (!active_) return out;
  for (int fd : listen_fds_) out.push_back(BoundAddress(fd));
  return out;
}

void TServerThread::Execute() {
  bool ok = false;
  try {
    Activate();
    ok = true;
  } catch (const std::exception& e) {
    // Port in use, missing or unreadable TLS files: the service learns it
    // from WaitActive and ends.
    if (log_) log_(std::string("Servidor não iniciado: ") + EscapeLogText(e.what()) + ".");
    // Drops any listener opened before the throw.
    for (int fd : listen_fds_) ::close(fd);
    listen_fds_.clear();
  }
  // Set before activation_done_ is published under the lock, so a waiter woken by the notify reads
  // the outcome.
  active_ = ok;
  {
    TMutexLock lock(state_mu_);
    activation_done_ = true;
  }
  state_cv_.notify_all();
  if (!ok) return;

  while (!stopping_) {
    std::vector<pollfd> fds{{wake_pipe_[0], POLLIN, 0}};
    for (int fd : listen_fds_) fds.push_back({fd, POLLIN, 0});
    // Without a heartbeat period the wait has no limit and a turn comes only on a connection or a
    // wake.
    int n = ::poll(fds.data(), fds.size(), options_.heartbeat_ms > 0 ? options_.heartbeat_ms : -1);
    // Called after every poll, including wakes and errors, so the watchdog sees each turn.
    if (options_.heartbeat) options_.heartbeat();
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      char buf[64];
      // Drains every wake byte so the pipe does not stay readable; the non-blocking read ends when
      // it is empty.
      while (::read(wake_pipe_[0], buf, sizeof buf) > 0) {
      }
    }
    if (stopping_) break;
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents & POLLIN) AcceptPending(fds[i].fd);
    // Each turn joins and frees connections whose threads have ended; their Wake is what brings
    // the loop here promptly.
    ReapFinished();
  }
  // Inactive first, listeners closed next so nothing new arrives, then every connection.
  active_ = false;
  for (int fd : listen_fds_) ::close(fd);
  listen_fds_.clear();
  CloseAllConnections();
}

void TServerThread::AcceptPending(int listen_fd) {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: the wait is on the wake pipe, so Stop still interrupts this
      // 100 ms pause.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: the pending connection stays queued; try again
        // a little later instead of spinning on the ready listener.
        pollfd p{wake_pipe_[0], POLLIN, 0};
        ::poll(&p, 1, 100);
      }
      return;
    }
    // Ended connections are joined and freed, releasing their descriptors, before the caps are
    // checked.
    ReapFinished();
    if (!MakeRoom()) {
      // Closed before any TLS work: the connections already served (the
      // front end among them) go on as before.
      ::close(fd);
      CountIn(options_.stats, &TTransportStats::refused_at_cap);
      if (!at_cap_logged_ && log_)
        log_("Conexão recusada: limite de " + std::to_string(options_.max_connections) +
             " conexões simultâneas atingido (max_connections), todas com sessão.");
      // One log line per run of refusals; the next accepted connection resets it.
      at_cap_logged_ = true;
      continue;
    }
    // The refusal log may fire again on the next run of refusals.
    at_cap_logged_ = false;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_unique<TClientConnection>(fd, tls_.get(), log_);
    // The bound port is passed for the origin check.
    conn->Channel().SetAllowedOrigins(options_.allowed_origins, Port());
    conn->Channel().SetIncomingBudget(&incoming_budget_);
    conn->Channel().SetStats(options_.stats);
    // Runs on whatever thread ends the channel, possibly while the connection's thread is inside
    // the handler.
    conn->Channel().SetOnClosed([this](TWebSocketChannel* channel) {
      if (handler_) handler_->ClientChannelEnded(channel);
    });
    // The thread keeps a raw pointer; the list owns the connection, and only this thread frees it,
    // after its thread has ended.
    TClientConnection* raw = conn.get();
    try {
      raw->Thread = std::thread([this, raw, fd] { RunConnection(*raw, fd); });
    } catch (const std::system_error&) {
      // conn is destroyed here, and with it the stream that owns fd.
      continue;  // no thread to be had: the connection is dropped
    }
    // Added after the thread starts; a thread that finishes first is harmless because reaping runs
    // on this thread, after the push.
    TMutexLock lock(conn_mu_);
    connections_.push_back(std::move(conn));
  }
}

bool TServerThread::MakeRoom() {
  TClientConnection* victim = nullptr;
  size_t open = 0, without_session = 0;
  {
    TMutexLock lock(conn_mu_);
    std::vector<TEvictionCandidate> candidates;
    std::vector<TClientConnection*> of;
    for (const auto& c : connections_) {
      if (!c->Channel().Connected()) continue;  // closing already
      ++open;
      const bool session = c->Channel().HoldsLiveSession();
      without_session += !session;
      // A live session or a request in progress is protected, whatever the stage.
      candidates.push_back({session || c->InRequest ? TConnectionProgress::kProtected : c->Progress.load(),
                            c->AcceptedAtMs});
      of.push_back(c.get());
    }
    // Example with caps 512 and 256: 300 open with 256 of them sessionless is at the second cap,
    // so one connection must go.
    if (open < options_.max_connections && without_session < options_.max_connections_without_session) {
      evict_logged_ = false;
      return true;
    }
    // A front end's hello may wait on its socket before its thread has run:
    // a victim without one yet is looked at once more before it goes.
    const int64_t now = Clock::Get().MonotonicMs();
    std::optional<size_t> pick;
    // Each pass either stops or turns one kTls candidate into kTlsHello, so the loop ends within
    // as many passes as there are kTls candidates.
    for (;;) {
      pick = PickEvictionVictim(candidates, now);
      if (!pick || candidates[*pick].progress != TConnectionProgress::kTls ||
          !of[*pick]->Stream().ClientHelloWaiting())
        break;
      candidates[*pick].progress = TConnectionProgress::kTlsHello;
    }
    // Every connection is protected: the caller refuses the new socket.
    if (!pick) return false;
    victim = of[*pick];
  }
  // Only this thread frees connections, so the victim is still there outside
  // the lock.
  victim->Close();
  CountIn(options_.stats, &TTransportStats::evicted);
  // One log line per run of evictions; a check that finds room resets it.
  if (!evict_logged_ && log_)
    log_("Limite de conexões atingido (" + std::to_string(open) + " abertas, " + std::to_string(without_session) +
         " sem sessão; max_connections " + std::to_string(options_.max_connections) +
         ", max_connections_without_session " + std::to_string(options_.max_connections_without_session) +
         "): para cada nova, a conexão sem sessão nem pedido em curso que menos avançou é encerrada.");
  evict_logged_ = true;
  return true;
}

void TServerThread::ReapFinished() {
  bool reaped = false;
  std::list<std::unique_ptr<TClientConnection>> done;
  {
    TMutexLock lock(conn_mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      // Finished connections are moved out under the lock and joined outside it, so conn_mu_ is
      // not held while waiting on a thread.
      if ((*it)->Finished) {
        done.splice(done.end(), connections_, it);
      }
      it = next;
    }
  }
  for (auto& c : done) {
    if (c->Thread.joinable()) c->Thread.join();
    reaped = true;
  }
  done.clear();
  // Only after at least one connection was freed.
  if (reaped) ::malloc_trim(0);  // the ended connections' buffers
}

void TServerThread::CloseAllConnections() {
  std::list<std::unique_ptr<TClientConnection>> all;
  {
    TMutexLock lock(conn_mu_);
    // Every connection is closed first so all threads end together; they are then joined one at a
    // time.
    for (auto& c : connections_) c->Close();
  }
  for (;;) {
    {
      TMutexLock lock(conn_mu_);
      if (connections_.empty()) break;
      // Each one is taken out under the lock and joined outside it; all of them are freed when all
      // goes out of scope, after every join.
      all.splice(all.end(), connections_, connections_.begin());
    }
    if (all.back()->Thread.joinable()) all.back()->Thread.join();
  }
}

void TServerThread::RunConnection(TClientConnection& c, int fd) {
  bool tls_ok = false;
  try {
    tls_ok = OnConnect(c, fd);
    if (tls_ok) {
      while (!stopping_ && OnExecute(c)) {
      }
    }
  } catch (...) {
    // A failed read or write ends this connection only.
  }
  // Runs even after an exception, so the peer always sees the connection end.
  c.Close();
  // Only connections that completed TLS get ClientDisconnected, as TConnectionHandler promises.
  if (tls_ok) {
    try {
      OnDisconnect(c);
    } catch (...) {
    }
  }
  // After these two lines the listener may free c at any time; Wake uses only the server.
  c.Finished = true;
  Wake();
}

bool TServerThread::OnConnect(TClientConnection& c, int fd) {
  (void)fd;
  // Milliseconds left of the budget counted from accept: accepted at 5000 with a 10000 budget, at
  // 5300 this is 9700; a thread that starts too late gets 0 or less and is counted as a time-out.
  const int left = static_cast<int>(c.AcceptedAtMs + options_.handshake_timeout_ms - Clock::Get().MonotonicMs());
  bool timed_out = false;
  // The callback marks kTlsHello once the ClientHello has been answered, which lowers its eviction
  // rank.
  if (left > 0 && c.Stream().Handshake(left, timed_out, [&c] { c.Progress = TConnectionProgress::kTlsHello; })) {
    c.Progress = TConnectionProgress::kUpgrade;
    return true;
  }
  if (timed_out || left <= 0) CountIn(options_.stats, &TTransportStats::handshake_timeout);
  if ((timed_out || left <= 0) && log_)
    log_(SessionlessLogLine("Conexão encerrada: handshake TLS não concluído no prazo (handshake_timeout_seconds)."));
  return false;
}

bool TServerThread::OnExecute(TClientConnection& c) {
  // Created lazily on the first call.
  if (!c.Data) c.Data = std::make_unique<TClientData>();
  if (c.Data->State == TClientState::csHandshake) {
    // The same absolute deadline from accept as the TLS handshake, so both stages share one
    // budget.
    if (!c.Channel().WebSocketHandshake(c.AcceptedAtMs + options_.handshake_timeout_ms)) return false;
    c.Data->State = TClientState::csConnected;
    c.Progress = TConnectionProgress::kUpgraded;
    c.Channel().StartReader();
    // Returns without reading, so the next call reads the first message.
    return true;
  }
  std::string text;
  // The first wait is short: if it times out, the unused stack goes back and the second wait has
  // no limit.
  TClientChannel::TReadResult got = c.Channel().DecodeWebSocketFrame(text, kIdleTrimMs);
  if (got == TClientChannel::TReadResult::Timeout) {
    // A silent client: what this thread's stack touched (the TLS handshake,
    // the last route) goes back while it waits.
    ReleaseUnusedStack();
    got = c.Channel().DecodeWebSocketFrame(text, -1);
  }
  // The unlimited wait yields only Message or Closed, so this ends the loop on Closed.
  if (got != TClientChannel::TReadResult::Message) return false;
  // Sets InRequest on entry and clears it in the destructor, even when the handler throws, so the
  // connection is protected from eviction only while the handler runs.
  struct TInRequest {
    std::atomic<bool>& flag;
    explicit TInRequest(std::atomic<bool>& f) : flag(f) { flag = true; }
    ~TInRequest() { flag = false; }
  };
  {
    TInRequest in_request(c.InRequest);
    if (handler_) handler_->HandleClientMessage(text, c.Channel());
  }
  // Assigning an empty string frees the message's storage before its budget share is given back.
  text = std::string();
  c.Channel().ReleaseMessages();
  // A large message is freed by now: hand the memory back to the system, or
  // the process keeps its peak size after a burst.
  if (c.Channel().LastMessageBytes() >= kTrimAfterBytes) ::malloc_trim(0);
  return true;
}

void TServerThread::OnDisconnect(TClientConnection& c) {
  if (handler_) handler_->ClientDisconnected(&c.Channel());
}

}  // namespace lumora
