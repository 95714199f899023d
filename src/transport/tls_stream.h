#pragma once
// The TLS side of the connection server: the server context made from the
// three PEM files, and TTlsSocketStream, one accepted TCP connection with its
// TLS session as a TByteStream.
//
// TTlsSocketStream is used by its connection's thread and, for Write and
// Close, by any other thread: every call into the TLS session holds one lock,
// and waits happen outside it (poll on the socket), so a thread blocked in
// Read never keeps a writer out. Close shuts the socket down, which wakes
// every waiter; the descriptor itself is closed only by the destructor.
#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "transport/byte_stream.h"

namespace lumora {

struct TSslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using TSslCtxPtr = std::unique_ptr<SSL_CTX, TSslCtxFree>;

// Server mode with the project's TLS profile (tls_profile.h) from
// min_version (TLS1_2_VERSION or TLS1_3_VERSION) up, no client certificates.
// cert_dir holds server_cert.pem, server_key.pem and ca_cert.pem. Throws
// std::runtime_error when a file is missing or unusable.
TSslCtxPtr CreateServerTlsContext(const std::string& cert_dir, int min_version = TLS1_2_VERSION);

class TTlsSocketStream : public TByteStream {
 public:
  // Takes ownership of fd (a connected socket).
  TTlsSocketStream(int fd, SSL_CTX* ctx);
  ~TTlsSocketStream() override;
  TTlsSocketStream(const TTlsSocketStream&) = delete;
  TTlsSocketStream& operator=(const TTlsSocketStream&) = delete;

  // Runs the server side of the TLS handshake within timeout_ms. False when
  // it fails; timed_out tells a time-out from a failure. hello_taken, when
  // set, is called on this thread as soon as a whole ClientHello has been
  // read, before the answer to it is worked out: the client has shown it
  // speaks TLS.
  bool Handshake(int timeout_ms, bool& timed_out, const std::function<void()>& hello_taken = {});

  // A whole TLS record holding a ClientHello waits unread on the socket. Any
  // thread, without the TLS lock: it only peeks at the socket.
  bool ClientHelloWaiting() const;

  // Called by the TLS context's ClientHello hook, inside Handshake.
  void HelloTaken();

  ptrdiff_t Read(void* buf, size_t len, int timeout_ms) override;
  bool Write(const void* buf, size_t len, int timeout_ms) override;
  void Close() override;
  bool Closed() const override { return closed_.load(); }
  // The TLS session's record buffers (some 34 KiB), when nothing is pending
  // in them.
  void ReleaseIdleBuffers() override;

 private:
  bool RunHandshake(int timeout_ms, bool& timed_out);
  // Waits for the socket to become ready after a TLS call wanted more: 1
  // ready, 0 time-out, -1 error or closed.
  int WaitSocket(int ssl_error, int64_t deadline_ms);

  int fd_;
  SSL* ssl_ = nullptr;
  std::mutex ssl_mu_;
  std::atomic<bool> closed_{false};
  bool fatal_ = false;  // guarded by ssl_mu_: no close_notify after a fatal error
  // Handshake's hello_taken while it runs (its thread only).
  std::function<void()> hello_taken_;
  // The last Read found its bytes without waiting (the peer streams).
  std::atomic<bool> streaming_{false};
};

}  // namespace lumora
