/*
 * WssClient is a test-side WebSocket client that speaks TLS to a service on the loopback address.
 * Connect opens the TCP socket, runs the TLS handshake, sends the HTTP upgrade and waits for a 101
 * reply, so it must come first. SendText and SendFrame build masked client frames. ReadSome
 * appends decrypted bytes to buffer_, TakeFrame cuts one frame off its front, and ReadFrame and
 * ReadText repeat the two until a deadline. Trace writes each text message as a JSON line when a
 * trace directory is set, and OffSchemaRequests marks outgoing lines while any instance lives.
 */
#include "e2e/wss_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

namespace lumora::test {
namespace {
// Deadlines use the monotonic clock, so changes to wall-clock time do not stretch or cut them.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Counts live OffSchemaRequests objects; atomic because clients may run on several threads.
std::atomic<int> off_schema{0};
// Messages over 1 MiB are traced by size only.
constexpr size_t kMaxTracedBytes = 1 << 20;

// One trace file per process (the tests run as many processes side by side),
// written under a lock (a test may drive clients from several threads).
void Trace(const char* direction, const std::string& text) {
  // Read once per process; unset or empty turns tracing off.
  static const char* dir = std::getenv("LUMORA_PROTOCOL_TRACE_DIR");
  if (!dir || !*dir) return;
  static std::mutex mutex;
  static FILE* file = nullptr;
  // Outside a running test the source is just "e2e".
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  nlohmann::json line = {{"dir", direction},
                         {"source", test ? std::string("e2e ") + test->test_suite_name() + "." + test->name() : "e2e"}};
  if (text.size() > kMaxTracedBytes) {
    line["omitted_bytes"] = text.size();
  } else {
    line["text"] = text;
  }
  // Only outgoing messages are marked, and only while at least one OffSchemaRequests is alive.
  if (direction == std::string("out") && off_schema > 0) line["off_schema"] = true;
  // The replace handler turns invalid UTF-8 in a payload into replacement characters instead of
  // throwing.
  const std::string out = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard<std::mutex> lock(mutex);
  if (!file) {
    const std::string path = std::string(dir) + "/e2e-" + std::to_string(::getpid()) + ".jsonl";
    // If opening fails the file stays null, this line is dropped and the next call tries again;
    // each line is flushed so a crashed process still leaves its trace.
    file = std::fopen(path.c_str(), "a");
    if (!file) return;
  }
  std::fwrite(out.data(), 1, out.size(), file);
  std::fflush(file);
}
}  // namespace

// Marks every message sent during the object's scope.
OffSchemaRequests::OffSchemaRequests() { ++off_schema; }
OffSchemaRequests::~OffSchemaRequests() { --off_schema; }

WssClient::~WssClient() { Close(); }

// Each handle is freed only when set and then reset, so a second call, such as the destructor
// after an explicit Close, does nothing.
void WssClient::Close() {
  if (ssl_) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ctx_) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  closed_ = true;
}

// Protocol name, a space, then cipher name; empty before a TLS session exists.
std::string WssClient::TlsDescription() const {
  if (!ssl_) return "";
  return std::string(SSL_get_version(ssl_)) + " " + SSL_get_cipher_name(ssl_);
}

// On failure error_ is set and the handles already made stay for Close to free.
bool WssClient::Connect(int port, const std::string& ca_file, int timeout_ms) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    error_ = "connect failed";
    return false;
  }
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Splits milliseconds into seconds and microseconds, e.g. 2500 gives {2, 500000}; bounds
  // blocking reads during SSL_connect.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // With no CA file the server certificate is not checked.
  if (!ca_file.empty()) {
    SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  }
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  SSL_set_tlsext_host_name(ssl_, "localhost");
  if (SSL_connect(ssl_) != 1) {
    error_ = "TLS handshake failed";
    return false;
  }
  // The Sec-WebSocket-Key is fixed and the reply's accept value is never checked; only the 101
  // status counts.
  std::string request =
      "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
      (origin_.empty() ? std::string() : "Origin: " + origin_ + "\r\n") + "\r\n";
  if (!WriteAll(request)) return false;
  const int64_t deadline = NowMs() + timeout_ms;
  while (buffer_.find("\r\n\r\n") == std::string::npos) {
    // The remaining time may go negative; ReadSome treats that as a zero-wait poll.
    if (NowMs() > deadline || !ReadSome(static_cast<int>(deadline - NowMs()))) {
      error_ = "no handshake reply";
      return false;
    }
  }
  size_t end = buffer_.find("\r\n\r\n") + 4;
  std::string reply = buffer_.substr(0, end);
  // Bytes after the header stay in buffer_, since a first frame may arrive in the same read.
  buffer_.erase(0, end);
  if (reply.find(" 101 ") == std::string::npos) {
    error_ = "handshake refused: " + reply;
    return false;
  }
  closed_ = false;
  return true;
}

bool WssClient::WriteAll(const std::string& data) {
  size_t done = 0;
  // Loops until SSL_write has taken every byte; any failure marks the connection closed.
  while (done < data.size()) {
    int n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
    if (n <= 0) {
      error_ = "write failed";
      closed_ = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Returns false on timeout without setting closed_, so callers can tell a quiet peer from a dead
// one.
bool WssClient::ReadSome(int timeout_ms) {
  if (!ssl_) return false;
  // Bytes already decrypted inside SSL would not wake poll, so the wait is skipped when any are
  // pending.
  if (SSL_pending(ssl_) == 0) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms) <= 0) return false;
  }
  char buf[16384];
  int n = SSL_read(ssl_, buf, sizeof buf);
  if (n <= 0) {
    int err = SSL_get_error(ssl_, n);
    // An incomplete TLS record counts as progress with nothing appended.
    if (err == SSL_ERROR_WANT_READ) return true;
    closed_ = true;
    return false;
  }
  buffer_.append(buf, static_cast<size_t>(n));
  return true;
}

// Bytes go out unframed, letting tests send malformed frames.
bool WssClient::SendRaw(const std::string& bytes) { return WriteAll(bytes); }

bool WssClient::SendText(const std::string& text) {
  Trace("out", text);
  return SendFrame(0x1, text);
}

// Length is 7 bits below 126, else 126 plus 16 bits big-endian up to 65535, else 127 plus 64 bits;
// e.g. 300 bytes give 0xFE 0x01 0x2C. The 0x80 bit marks the payload as masked.
bool WssClient::SendFrame(int opcode, const std::string& payload, bool fin) {
  std::string frame;
  frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const size_t len = payload.size();
  if (len < 126) {
    frame += static_cast<char>(0x80 | len);
  } else if (len <= 0xFFFF) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(len >> 8);
    frame += static_cast<char>(len & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<uint64_t>(len) >> (8 * i)) & 0xFF);
  }
  static thread_local std::mt19937 rng{std::random_device{}()};
  unsigned char mask[4];
  for (auto& m : mask) m = static_cast<unsigned char>(rng());
  frame.append(reinterpret_cast<char*>(mask), 4);
  for (size_t i = 0; i < len; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return WriteAll(frame);
}

// Returns false and leaves buffer_ untouched until the whole header and payload have arrived;
// otherwise removes exactly one frame.
bool WssClient::TakeFrame(int& opcode, bool& fin, std::string& payload) {
  if (buffer_.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(buffer_[0]);
  const auto b1 = static_cast<unsigned char>(buffer_[1]);
  size_t header = 2;
  uint64_t len = b1 & 0x7F;
  if (len == 126) {
    header = 4;
    if (buffer_.size() < header) return false;
    len = (static_cast<uint64_t>(static_cast<unsigned char>(buffer_[2])) << 8) | static_cast<unsigned char>(buffer_[3]);
  } else if (len == 127) {
    header = 10;
    if (buffer_.size() < header) return false;
    len = 0;
    for (int i = 2; i < 10; ++i) len = (len << 8) | static_cast<unsigned char>(buffer_[i]);
  }
  if (b1 & 0x80) header += 4;  // servers do not mask, but be lenient
  if (buffer_.size() < header || buffer_.size() - header < len) return false;
  payload = buffer_.substr(header, len);
  buffer_.erase(0, header + len);
  opcode = b0 & 0x0F;
  fin = b0 & 0x80;
  return true;
}

// Returns any frame, control frames included, with no reassembly or tracing.
std::optional<std::pair<int, std::string>> WssClient::ReadFrame(int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    int opcode;
    bool fin;
    std::string payload;
    if (TakeFrame(opcode, fin, payload)) return std::make_pair(opcode, payload);
    const int64_t left = deadline - NowMs();
    if (left <= 0 || closed_) return std::nullopt;
    // A timeout loops back and the deadline check ends the wait.
    if (!ReadSome(static_cast<int>(left)) && closed_) return std::nullopt;
  }
}

// A close frame ends reading and sets closed_; pings and pongs are skipped without reply; other
// frames' payloads are joined until one has fin set, and only the whole message is traced.
std::optional<std::string> WssClient::ReadText(int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  std::string message;
  while (true) {
    int opcode;
    bool fin;
    std::string payload;
    if (TakeFrame(opcode, fin, payload)) {
      if (opcode == 0x8) {
        closed_ = true;
        return std::nullopt;
      }
      if (opcode == 0x9 || opcode == 0xA) continue;
      message += payload;
      if (fin) {
        Trace("in", message);
        return message;
      }
      continue;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0 || closed_) return std::nullopt;
    if (!ReadSome(static_cast<int>(left)) && closed_) return std::nullopt;
  }
}

}  // namespace lumora::test
