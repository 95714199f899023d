/*
 * Runs a loopback HTTPS server that the tests point their clients at, and records what those
 * clients send. The constructor sets up the TLS context and then starts the listener thread. Run
 * accepts each connection and completes the handshake, then passes it to Serve. Serve parses a
 * single HTTP/1.1 request, stores it in seen_ under mu_, asks the handler for a reply and writes
 * it back. Seen() lets the test read the stored requests while the server is still running. The
 * destructor sets stop_, joins the thread and only then frees the context.
 */
#pragma once
// A small local HTTPS server (OpenSSL, the staged development certificate,
// which no client trusts by default) for the uRest and sales API tests: one
// connection at a time, one request per connection, answered by the test's
// handler and recorded. The listener runs on its own thread, stopped and
// joined on destruction.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace lumora::test {

class TRestTestServer {
 public:
  // Lower-casing means a test can look a header up as "content-type" whatever case the client
  // sent. When a header name appears more than once, the later value overwrites the earlier one.
  struct TRequest {
    std::string method, path, body;
    std::map<std::string, std::string> headers;  // names in lower case
  };
  // A default-constructed reply is 200 OK, with an empty body and content type application/json.
  struct TReply {
    TReply(int status_ = 200, std::string reason_ = "OK", std::string body_ = "",
           std::string content_type_ = "application/json", std::string location_ = "")
        : status(status_), reason(std::move(reason_)), body(std::move(body_)),
          content_type(std::move(content_type_)), location(std::move(location_)) {}
    int status;
    std::string reason;
    std::string body;
    std::string content_type;
    std::string location;  // for redirects
    // When drop is set, Serve returns before writing anything. Run still shuts TLS down and closes
    // the socket, so the client sees the connection end without a response.
    bool drop = false;     // close without answering
  };
  using THandler = std::function<TReply(const TRequest&)>;
  // The server's TLS: the development certificate unless named, any version
  // unless only_tls11 (TLS 1.1 alone, with the old suites it needs).
  struct TTls {
    // These paths point at the staged development certificate and key. Clients must be given
    // DevCaFile to trust them.
    std::string cert = StageDir() + "Certificado/server_cert.pem";
    std::string key = StageDir() + "Certificado/server_key.pem";
    bool only_tls11 = false;
  };

  explicit TRestTestServer(THandler handler) : TRestTestServer(std::move(handler), TTls()) {}
  TRestTestServer(THandler handler, const TTls& tls) : handler_(std::move(handler)) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that gave up must not end the test program
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, tls.cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, tls.key.c_str(), SSL_FILETYPE_PEM);
    if (tls.only_tls11) {
      // The old suites TLS 1.1 needs fall below the default security level. Both the context level
      // and the cipher string are therefore lowered to 0.
      SSL_CTX_set_security_level(ctx_, 0);
      SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
      // Setting the same minimum and maximum version pins the handshake to TLS 1.1, so any client
      // that insists on a newer version fails.
      SSL_CTX_set_min_proto_version(ctx_, TLS1_1_VERSION);
      SSL_CTX_set_max_proto_version(ctx_, TLS1_1_VERSION);
    }
    // The thread is started last, once ctx_ is configured. listener_ is a member, so it is already
    // listening before the body runs.
    thread_ = std::thread([this] { Run(); });
  }
  // Run checks stop_ at most every 50 ms, or after the connection it is serving. Freeing ctx_ only
  // after join keeps it alive for the last SSL_new.
  ~TRestTestServer() {
    stop_ = true;
    thread_.join();
    SSL_CTX_free(ctx_);
  }

  std::string Url(const std::string& path = "/") const { return "https://127.0.0.1:" + std::to_string(listener_.port()) + path; }
  int Port() const { return listener_.port(); }
  // The copy is taken under mu_, so the test gets a consistent snapshot while the server thread
  // may still be appending.
  std::vector<TRequest> Seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listener_.fd(), POLLIN, 0};
      // The 50 ms poll time-out is what lets the loop notice stop_ when no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(listener_.fd(), nullptr, nullptr);
      if (c < 0) continue;
      // A 5 s receive time-out keeps a client that stalls during the handshake or the request from
      // holding the single listener thread, and so the destructor, indefinitely.
      timeval tv{5, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      // When the handshake fails, Serve is skipped, but the SSL object and the socket are still
      // released.
      if (SSL_accept(ssl) == 1) Serve(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(c);
    }
  }

  void Serve(SSL* ssl) {
    std::string data;
    char buf[4096];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      // If the connection ends or times out before the blank line, nothing is recorded and no
      // reply is sent.
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    TRequest req;
    std::string head = data.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // The path is whatever lies between the first and last space. "GET /a?b=1 HTTP/1.1" gives
    // method "GET" and path "/a?b=1".
    req.method = first.substr(0, first.find(' '));
    req.path = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    // pos points at the "\r\n" that ends the previous line, so each header line starts two
    // characters later. The last line has no following "\r\n", so next is npos, which ends the
    // loop.
    for (size_t pos = line_end; pos != std::string::npos && pos < head.size();) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        req.headers[name] = value;
      }
      pos = next;
    }
    size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    // Bytes read past the blank line in the same reads as the head start the body. Reading
    // continues only until Content-Length bytes are present. A read that ends early keeps the
    // partial body.
    req.body = data.substr(head_end + 4);
    while (req.body.size() < length) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      req.body.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The request is recorded before the handler runs. A request whose reply is dropped, or that
      // the handler stalls on, therefore still appears in Seen.
      seen_.push_back(req);
    }
    TReply reply = handler_(req);
    if (reply.drop) return;
    // A reply of 302 "Found" with location "/b" and an empty body produces "HTTP/1.1 302
    // Found\r\nLocation: /b\r\nContent-Length: 0\r\nConnection: close\r\n\r\n". Content-Type is
    // added only when there is a body.
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    if (!reply.location.empty()) out += "Location: " + reply.location + "\r\n";
    if (!reply.body.empty()) out += "Content-Type: " + reply.content_type + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
  }

  THandler handler_;
  SSL_CTX* ctx_ = nullptr;
  // The socket is bound to a system-chosen loopback port and listens with a backlog of 16.
  // Connections beyond the one being served wait in that queue.
  TLoopbackPort listener_{true, 16};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // The mutex guards seen_ only; handler_ runs outside it.
  std::mutex mu_;
  std::vector<TRequest> seen_;
};

// The development CA, which signed the test server's default certificate.
inline std::string DevCaFile() { return StageDir() + "Certificado/ca_cert.pem"; }

}  // namespace lumora::test
