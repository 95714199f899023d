#pragma once
// A small synchronous WebSocket client over TLS for the end-to-end tests:
// connect, send text messages (masked, as a browser does), read whole text
// messages with a time-out. One thread uses one client at a time.
//
// With LUMORA_PROTOCOL_TRACE_DIR set (CTest sets it for the end-to-end
// tests), every text sent with SendText and every whole message ReadText
// returns is appended to a trace file there, one JSON line each, for the
// protocol check against docs/schema/ (tests/protocol/). Requests that no
// schema describes, sent on purpose to test a refusal, are sent while an
// OffSchemaRequests lives: the trace marks them and the check leaves them
// out (the replies to them are checked like any other). Texts over 1 MiB
// (the bounds tests') are traced by their size only.
#include <openssl/ssl.h>

#include <optional>
#include <string>
#include <utility>

namespace lumora::test {

// While one lives, every text any WssClient of the process sends is traced as
// a request no schema describes (see above). Tests run one at a time in a
// process, so one count for the process is enough.
class OffSchemaRequests {
 public:
  OffSchemaRequests();
  ~OffSchemaRequests();
  OffSchemaRequests(const OffSchemaRequests&) = delete;
  OffSchemaRequests& operator=(const OffSchemaRequests&) = delete;
};

class WssClient {
 public:
  WssClient() = default;
  ~WssClient();
  WssClient(const WssClient&) = delete;
  WssClient& operator=(const WssClient&) = delete;

  // TLS 1.2 handshake (server checked against ca_file when given) and the
  // WebSocket upgrade. False with error() set on failure.
  bool Connect(int port, const std::string& ca_file = "", int timeout_ms = 10000);
  // The Origin header of the next upgrade, as a browser page would send it;
  // empty (the default): none, as a native client.
  void SetOrigin(std::string origin) { origin_ = std::move(origin); }
  bool SendText(const std::string& text);
  // Raw bytes after the handshake (for protocol tests).
  bool SendRaw(const std::string& bytes);
  // One masked frame of any opcode (ping 9, pong 10, ...).
  bool SendFrame(int opcode, const std::string& payload, bool fin = true);
  // The next frame as it came (opcode and payload, fragments not joined);
  // nullopt on time-out or when the connection has ended.
  std::optional<std::pair<int, std::string>> ReadFrame(int timeout_ms = 10000);
  // The next text (or binary) message; nullopt on time-out or when the
  // connection has ended (closed() then tells which).
  std::optional<std::string> ReadText(int timeout_ms = 10000);
  // Expects no message within timeout_ms.
  bool Silent(int timeout_ms = 500) { return !ReadText(timeout_ms) && !closed_; }
  void Close();
  bool closed() const { return closed_; }
  const std::string& error() const { return error_; }
  // The negotiated protocol and suite, e.g. "TLSv1.3 TLS_AES_256_GCM_SHA384";
  // empty before a handshake.
  std::string TlsDescription() const;

 private:
  bool ReadSome(int timeout_ms);
  // Takes one whole frame off the buffer; false when none is complete yet.
  bool TakeFrame(int& opcode, bool& fin, std::string& payload);
  bool WriteAll(const std::string& data);

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string origin_;
  std::string buffer_;
  bool closed_ = false;
  std::string error_;
};

}  // namespace lumora::test
