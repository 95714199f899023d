#include "transport/tls_stream.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "transport/tls_profile.h"

namespace lumora {

namespace {

std::string LastTlsError() {
  unsigned long e = ERR_get_error();
  char buf[256] = "";
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

// Tells the stream that owns ssl as soon as its ClientHello has been read,
// before the answer to it is worked out.
int OnClientHello(SSL* ssl, int* /*alert*/, void* /*arg*/) {
  if (auto* stream = static_cast<TTlsSocketStream*>(SSL_get_app_data(ssl))) stream->HelloTaken();
  return SSL_CLIENT_HELLO_SUCCESS;
}

int64_t DeadlineFor(int timeout_ms) { return timeout_ms < 0 ? -1 : Clock::Get().MonotonicMs() + timeout_ms; }

}  // namespace

TSslCtxPtr CreateServerTlsContext(const std::string& cert_dir, int min_version) {
  const std::string dir = IncludeTrailingPathDelimiter(cert_dir);
  const std::string cert = dir + "server_cert.pem", key = dir + "server_key.pem", ca = dir + "ca_cert.pem";
  TSslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) throw std::runtime_error("TLS: " + LastTlsError());
  SSL_CTX* c = ctx.get();
  ApplyTlsProfile(c, min_version);
  SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // One read() takes whatever the socket holds (several records at once)
  // instead of a record header and then its body.
  SSL_CTX_set_read_ahead(c, 1);
  SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_client_hello_cb(c, OnClientHello, nullptr);
  if (SSL_CTX_use_certificate_file(c, cert.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("TLS: " + cert + ": " + LastTlsError());
  if (SSL_CTX_use_PrivateKey_file(c, key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("TLS: " + key + ": " + LastTlsError());
  if (SSL_CTX_check_private_key(c) != 1) throw std::runtime_error("TLS: " + key + ": " + LastTlsError());
  // The CA completes the certificate chain sent to the client.
  if (SSL_CTX_load_verify_locations(c, ca.c_str(), nullptr) != 1)
    throw std::runtime_error("TLS: " + ca + ": " + LastTlsError());
  return ctx;
}

TTlsSocketStream::TTlsSocketStream(int fd, SSL_CTX* ctx) : fd_(fd) {
  ssl_ = SSL_new(ctx);
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) {
    closed_ = true;
    fatal_ = true;
    return;
  }
  SSL_set_app_data(ssl_, this);
}

void TTlsSocketStream::HelloTaken() {
  if (hello_taken_) hello_taken_();
}

TTlsSocketStream::~TTlsSocketStream() {
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

int TTlsSocketStream::WaitSocket(int ssl_error, int64_t deadline_ms) {
  short events;
  if (ssl_error == SSL_ERROR_WANT_READ) {
    events = POLLIN;
  } else if (ssl_error == SSL_ERROR_WANT_WRITE) {
    events = POLLOUT;
  } else {
    return -1;
  }
  for (;;) {
    if (closed_) return -1;
    int wait = -1;
    if (deadline_ms >= 0) {
      int64_t left = deadline_ms - Clock::Get().MonotonicMs();
      if (left <= 0) return 0;
      wait = static_cast<int>(std::min<int64_t>(left, INT_MAX));
    }
    pollfd p{fd_, events, 0};
    int r = ::poll(&p, 1, wait);
    if (r > 0) return 1;  // ready, or hung up: the next TLS call tells which
    if (r == 0) {
      if (deadline_ms < 0 || Clock::Get().MonotonicMs() >= deadline_ms) return 0;
      continue;
    }
    if (errno != EINTR) return -1;
  }
}

bool TTlsSocketStream::Handshake(int timeout_ms, bool& timed_out, const std::function<void()>& hello_taken) {
  // Only while the handshake runs: a later ClientHello (renegotiation) is
  // no news.
  hello_taken_ = hello_taken;
  const bool ok = RunHandshake(timeout_ms, timed_out);
  hello_taken_ = nullptr;
  return ok;
}

bool TTlsSocketStream::RunHandshake(int timeout_ms, bool& timed_out) {
  timed_out = false;
  const int64_t deadline = DeadlineFor(timeout_ms);
  for (;;) {
    if (closed_) return false;
    int rc, err;
    {
      std::lock_guard<std::mutex> lock(ssl_mu_);
      ERR_clear_error();
      rc = SSL_accept(ssl_);
      err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
      if (rc != 1 && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) fatal_ = true;
    }
    if (rc == 1) return true;
    int w = WaitSocket(err, deadline);
    if (w == 0) timed_out = true;
    if (w <= 0) {
      Close();
      return false;
    }
  }
}

bool TTlsSocketStream::ClientHelloWaiting() const {
  // A record: content type 22 (handshake), a version, a length; then the
  // handshake message's type, 1 for ClientHello.
  constexpr size_t kHeader = 5, kMaxRecord = 16384 + 256;
  unsigned char head[kHeader + 1];
  if (::recv(fd_, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof head)) return false;
  const size_t length = static_cast<size_t>(head[3]) << 8 | head[4];
  if (head[0] != 22 || head[1] != 3 || head[5] != 1 || length == 0 || length > kMaxRecord) return false;
  std::vector<unsigned char> record(kHeader + length);
  return ::recv(fd_, record.data(), record.size(), MSG_PEEK | MSG_DONTWAIT) == static_cast<ssize_t>(record.size());
}

ptrdiff_t TTlsSocketStream::Read(void* buf, size_t len, int timeout_ms) {
  const int64_t deadline = DeadlineFor(timeout_ms);
  const int want = static_cast<int>(std::min<size_t>(len, INT_MAX));
  // A peer that sends one message and waits for the answer has nothing more
  // on the socket after its message: a read would only say "not yet" before
  // the wait. Such a peer gets the wait first; a peer that keeps several
  // messages in flight gets the read first.
  bool wait_first = timeout_ms != 0 && !streaming_.load(std::memory_order_relaxed);
  bool waited = false;
  for (;;) {
    if (closed_) return kClosed;
    if (wait_first) {
      wait_first = false;
      bool buffered;
      {
        std::lock_guard<std::mutex> lock(ssl_mu_);
        buffered = SSL_has_pending(ssl_) == 1;
      }
      if (!buffered) {
        waited = true;
        int w = WaitSocket(SSL_ERROR_WANT_READ, deadline);
        if (w == 0) return 0;
        if (w < 0) {
          Close();
          return kClosed;
        }
      }
    }
    int n, err;
    {
      std::lock_guard<std::mutex> lock(ssl_mu_);
      ERR_clear_error();
      n = SSL_read(ssl_, buf, want);
      err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, n);
      if (n <= 0 && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE && err != SSL_ERROR_ZERO_RETURN)
        fatal_ = true;
    }
    if (n > 0) {
      streaming_.store(!waited, std::memory_order_relaxed);
      return n;
    }
    waited = true;
    int w = WaitSocket(err, deadline);
    if (w == 0) return 0;
    if (w < 0) {
      Close();
      return kClosed;
    }
  }
}

bool TTlsSocketStream::Write(const void* buf, size_t len, int timeout_ms) {
  const int64_t deadline = DeadlineFor(timeout_ms);
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < len) {
    if (closed_) return false;
    int n, err;
    {
      std::lock_guard<std::mutex> lock(ssl_mu_);
      ERR_clear_error();
      n = SSL_write(ssl_, p + done, static_cast<int>(std::min<size_t>(len - done, INT_MAX)));
      err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, n);
      if (n <= 0 && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) fatal_ = true;
    }
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (WaitSocket(err, deadline) <= 0) {
      Close();
      return false;
    }
  }
  return true;
}

void TTlsSocketStream::ReleaseIdleBuffers() {
  // A silent peer is not streaming: the next read waits for the socket
  // first, instead of a TLS read that would make the buffers again at once.
  streaming_.store(false, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(ssl_mu_);
  // Records read ahead or decrypted and not yet taken, and a record written
  // in part, live in these buffers: they stay while any is there.
  if (closed_ || SSL_has_pending(ssl_) == 1 || SSL_pending(ssl_) > 0) return;
  (void)!SSL_free_buffers(ssl_);
}

void TTlsSocketStream::Close() {
  if (closed_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(ssl_mu_);
    if (ssl_ && !fatal_ && SSL_is_init_finished(ssl_)) {
      ERR_clear_error();
      SSL_shutdown(ssl_);  // close_notify, best effort on a non-blocking socket
    }
  }
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace lumora
