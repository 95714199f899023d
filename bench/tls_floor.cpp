#include "tls_floor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "bench_service.h"

namespace lumora::bench {
namespace {

// SSL_read may return fewer bytes than asked, so this loops until n bytes arrive; any result of
// zero or less (close or error) gives false and leaves buf partly filled.
bool ReadExactly(SSL* ssl, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    int r = SSL_read(ssl, buf + got, static_cast<int>(n - got));
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Loops like ReadExactly because a write may take only part of the buffer; any failed SSL_write
// gives false.
bool WriteAll(SSL* ssl, const char* buf, size_t n) {
  size_t done = 0;
  while (done < n) {
    int r = SSL_write(ssl, buf + done, static_cast<int>(n - done));
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// Turns off Nagle's algorithm, so small echoes are not held back waiting for acknowledgements,
// which would add to every measured latency.
void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

TRoundTrips TlsEchoFloor(const std::string& cert_dir, int tls_version, size_t payload_bytes, int count,
                         int pipelined, int window) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0)
    throw std::runtime_error("floor: cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
  // Equal minimum and maximum pin the server to exactly tls_version; the client only sets a
  // minimum, so the server's choice decides the version.
  SSL_CTX_set_min_proto_version(server_ctx, tls_version);
  SSL_CTX_set_max_proto_version(server_ctx, tls_version);
  if (SSL_CTX_use_certificate_chain_file(server_ctx, (cert_dir + "server_cert.pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(server_ctx, (cert_dir + "server_key.pem").c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("floor: cannot load the certificate");

  // Captures by reference; join below keeps listener, server_ctx and payload_bytes alive for as
  // long as the thread uses them.
  std::thread server([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    NoDelay(fd);
    SSL* ssl = SSL_new(server_ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string buf(payload_bytes, '\0');
      while (ReadExactly(ssl, buf.data(), payload_bytes) && WriteAll(ssl, buf.data(), payload_bytes)) {
      }
    }
    SSL_free(ssl);
    ::close(fd);
  });

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  NoDelay(fd);
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(client_ctx, TLS1_2_VERSION);
  SSL* ssl = SSL_new(client_ctx);
  SSL_set_fd(ssl, fd);
  TRoundTrips out;
  if (SSL_connect(ssl) == 1) {
    out.tls = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
    std::string msg(payload_bytes, 'x'), back(payload_bytes, '\0');
    // The first count / 10 round trips are warm-up and not recorded; for example, count 1000 runs
    // 1100 round trips and keeps the last 1000.
    for (int i = 0; i < count + count / 10; ++i) {
      const double t0 = NowMs();
      if (!WriteAll(ssl, msg.data(), msg.size()) || !ReadExactly(ssl, back.data(), back.size())) break;
      if (i >= count / 10) out.latencies_ms.push_back(NowMs() - t0);
    }
    const double t0 = NowMs();
    int sent = 0, received = 0;
    while (received < pipelined) {
      // Keeps at most window messages unanswered; each reply read lets one more go out, and window
      // 1 makes this sequential. Every echo is identical, so replies need no matching to sends.
      while (sent < pipelined && sent - received < window) {
        if (!WriteAll(ssl, msg.data(), msg.size())) break;
        ++sent;
      }
      if (!ReadExactly(ssl, back.data(), back.size())) break;
      ++received;
    }
    // Replies per elapsed second; for example, 5000 replies in 250 ms give 20000.
    out.messages_per_s = received / ((NowMs() - t0) / 1000.0);
  }
  // The close_notify and the close make the server's next read fail, which ends its loop before
  // join.
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ::close(fd);
  server.join();
  ::close(listener);
  SSL_CTX_free(client_ctx);
  SSL_CTX_free(server_ctx);
  return out;
}

}  // namespace lumora::bench
