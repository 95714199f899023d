// The TLS stream under a real listener: records made by different threads
// (the connection's replies, the reader's pongs, the session's own answers to
// a key update) reach the client whole and in the order each thread made
// them.
#include "transport/tls_stream.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/test_support.h"
#include "transport/server_thread.h"

namespace lumora {
namespace {

// "burst N" is answered with N numbered replies, each long enough that the
// burst fills the socket and the replies wait for room.
class TBurstHandler : public TConnectionHandler {
 public:
  static std::string Reply(int i) { return "reply " + std::to_string(i) + " " + std::string(900, 'x'); }
  void HandleClientMessage(const std::string& text, TClientChannel& channel) override {
    if (text.rfind("burst ", 0) != 0) return;
    const int n = std::stoi(text.substr(6));
    for (int i = 0; i < n; ++i) channel.SendClientMessage(Reply(i));
  }
  void ClientChannelEnded(TClientChannel*) override {}
  void ClientDisconnected(TClientChannel*) override {}
};

// A blocking TLS 1.3 client speaking just enough WebSocket for the test.
class TRawClient {
 public:
  ~TRawClient() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connect(int port) {
    fd_ = test::ConnectLoopbackTcp(port);
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (fd_ < 0 || !ctx_) return false;
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    ssl_ = SSL_new(ctx_);
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1 || SSL_connect(ssl_) != 1) return false;
    const std::string upgrade =
        "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!WriteAll(upgrade)) return false;
    while (in_.find("\r\n\r\n") == std::string::npos)
      if (!Fill()) return false;
    const bool switched = in_.rfind("HTTP/1.1 101", 0) == 0;
    in_.erase(0, in_.find("\r\n\r\n") + 4);
    return switched;
  }
  // A masked frame (the zero key) of a payload under 126 bytes.
  bool SendFrame(int opcode, const std::string& payload) {
    std::string f{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size())};
    f.append(4, '\0');
    return WriteAll(f + payload);
  }
  // Asks the server to change its keys as well: its answer is a record the
  // server's reader makes while the connection's thread writes.
  bool UpdateKeys() { return SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED) == 1; }
  // The next frame's opcode and payload; -1 when the connection failed.
  int ReadFrame(std::string& payload) {
    for (;;) {
      if (in_.size() >= 2) {
        const int op = static_cast<uint8_t>(in_[0]) & 0x0F;
        size_t len = static_cast<uint8_t>(in_[1]) & 0x7F, at = 2;
        if (len == 126 && in_.size() >= 4) {
          len = (static_cast<size_t>(static_cast<uint8_t>(in_[2])) << 8) | static_cast<uint8_t>(in_[3]);
          at = 4;
        }
        if (len < 126 || at == 4) {
          if (in_.size() >= at + len) {
            payload = in_.substr(at, len);
            in_.erase(0, at + len);
            return op;
          }
        }
      }
      if (!Fill()) return -1;
    }
  }

 private:
  bool WriteAll(const std::string& bytes) {
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  }
  bool Fill() {
    char buf[16384];
    const int n = SSL_read(ssl_, buf, sizeof buf);
    if (n <= 0) return false;
    in_.append(buf, static_cast<size_t>(n));
    return true;
  }
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string in_;
};

class TlsStreamTest : public ::testing::Test {
 protected:
  TlsStreamTest() {
    SetExeDirForTesting(dir_.path());
    namespace fs = std::filesystem;
    fs::create_directories(dir_.path() + "Certificado");
    for (const char* f : {"server_cert.pem", "server_key.pem", "ca_cert.pem"})
      fs::copy_file(test::StageDir() + "Certificado/" + f, dir_.path() + "Certificado/" + f);
  }
  ~TlsStreamTest() override { SetExeDirForTesting(""); }

  test::TempDir dir_;
};

// While a burst of replies is being written, the client pings and asks for
// new keys again and again: every reply and every pong arrives intact and in
// order (a record out of place would fail the client's decryption).
TEST_F(TlsStreamTest, RecordsOfTheWriterTheReaderAndTheSessionLeaveInOrder) {
  TListenOptions options;
  options.addresses = {"127.0.0.1"};
  TBurstHandler handler;
  TServerThread server(0, &handler, nullptr, options);
  server.Start();
  ASSERT_TRUE(server.WaitActive(10000));
  TRawClient client;
  ASSERT_TRUE(client.Connect(server.Port()));

  constexpr int kReplies = 2000, kPingEvery = 50;
  ASSERT_TRUE(client.SendFrame(0x1, "burst " + std::to_string(kReplies)));
  int replies = 0, pongs = 0, pings = 0;
  std::string payload;
  while (replies < kReplies || pongs < pings) {
    const int op = client.ReadFrame(payload);
    ASSERT_NE(op, -1) << "after " << replies << " replies and " << pongs << " pongs";
    if (op == 0xA) {
      EXPECT_EQ(payload, "ping " + std::to_string(pongs));
      ++pongs;
      continue;
    }
    ASSERT_EQ(op, 0x1);
    ASSERT_EQ(payload, TBurstHandler::Reply(replies));
    if (++replies % kPingEvery == 0 && replies < kReplies) {
      ASSERT_TRUE(client.UpdateKeys());
      ASSERT_TRUE(client.SendFrame(0x9, "ping " + std::to_string(pings++)));
    }
  }
  EXPECT_EQ(pings, kReplies / kPingEvery - 1);
  server.Stop();
}

}  // namespace
}  // namespace lumora
