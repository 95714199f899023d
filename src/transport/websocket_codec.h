#pragma once
// The pure pieces of the WebSocket protocol (RFC 6455) as this service speaks
// it: the check of the opening handshake's request and its replies, the
// accept value, the frame encoders, close codes and the decoding of binary
// (gzip) messages. Pure functions; thread-safe.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumora {

constexpr const char* kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The largest message accepted, after reassembly and after decompression.
constexpr size_t kMaxMessageBytes = 64u * 1024 * 1024;
// Bytes are read from the connection in chunks of this size: one TLS
// record's worth of plaintext, so a large message takes one read per record.
constexpr size_t kPayloadChunkBytes = 16384;
// A peer that sends nothing for this long inside a message is dropped.
constexpr int kStallTimeoutMs = 30000;
// TLS and WebSocket handshakes must be complete this long after the accept.
constexpr int kHandshakeTimeoutMs = 30000;
// The upgrade request may not be larger than this.
constexpr size_t kMaxHandshakeBytes = 64 * 1024;
// Close status sent with a refused oversized message.
constexpr uint16_t kCloseMessageTooBig = 1009;
// Close status sent to a client that broke the framing rules.
constexpr uint16_t kCloseProtocolError = 1002;
// Control frames (close, ping, pong) carry at most this many payload bytes.
constexpr size_t kMaxControlPayload = 125;
constexpr uint8_t kOpContinuation = 0x0, kOpText = 0x1, kOpBinary = 0x2, kOpClose = 0x8, kOpPing = 0x9,
                  kOpPong = 0xA;

// Base64 of the SHA-1 of key + kWebSocketGuid, the key taken as 8-bit text.
std::string GenerateSecWebSocketAccept(const std::string& SecWebSocketKey);

// What the opening handshake's request says, read from its lines (request
// line first, without their line ends, up to the empty line). Header names
// are matched in any letter case; values are trimmed of blanks.
struct THandshakeRequest {
  std::string method;
  std::string key;  // Sec-WebSocket-Key
  bool has_origin = false;
  std::string origin;
  // Empty when the request is a valid upgrade (RFC 6455 4.2.1); otherwise
  // what is wrong, for the service log, with the status to answer (400, or
  // 426 for a version other than 13).
  std::string fault;
  int status = 0;
};
THandshakeRequest CheckHandshakeRequest(const std::vector<std::string>& lines);
// The whole upgrade reply for an accept value.
std::string HandshakeReply(const std::string& accept);
// The reply to a request refused by CheckHandshakeRequest (400 or 426).
std::string HandshakeRefusedReply(int status);
// Whether origin is one of allowed (ASCII case-insensitive; a listed origin's
// trailing slash is ignored). An item "*" admits every origin; an empty list
// admits the loopback origins (LoopbackOrigin) and the service's own
// (OwnPortOrigin of own_port).
bool OriginAllowed(const std::string& origin, const std::vector<std::string>& allowed, int own_port = 0);
// A page served by this machine over https: https://localhost,
// https://127.0.0.1 or https://[::1], with or without a port.
bool LoopbackOrigin(const std::string& origin);
// http://localhost:P, http://127.0.0.1:P or http://[::1]:P with P the port
// the service listens on: what some native clients (Python's websocket-client)
// make up from the address they connect to. No page can have it, since
// nothing but this service listens on P and it serves no pages. The port must
// be written out: a bare http://localhost is port 80, where a page can be.
bool OwnPortOrigin(const std::string& origin, int own_port);
// The reply to an upgrade request refused for its origin.
std::string HandshakeForbiddenReply();

// One unmasked final text frame with the shortest of the three length forms.
std::string EncodeTextFrame(const std::string& utf8);
// One unmasked final frame of any opcode (pong, close).
std::string EncodeFrame(uint8_t opcode, const std::string& payload);
// A close frame carrying a status code.
std::string CloseFrame(uint16_t code);
// The reply to a client's close frame (its payload): the same status code,
// nothing when it named none, 1002 when its code is one a peer may not send.
std::string CloseReplyFrame(const std::string& close_payload);

enum class TBinaryDecode { Ok, Invalid, TooBig, OverBudget };
// Asked before each piece of inflated output is kept, with its size: false
// stops the inflation there (the caller's budget would be passed).
using TGrowFn = std::function<bool(size_t)>;
// A binary message as text: a gzip stream (magic 1F 8B) is decompressed piece
// by piece, then the bytes must be UTF-8. Output above max_bytes gives TooBig
// and a piece grow refuses OverBudget, either at the first byte past it, and
// what was inflated is dropped; a damaged stream or invalid UTF-8 gives
// Invalid with the reason.
TBinaryDecode DecodeBinaryMessage(const std::string& bytes, std::string& text, std::string& error,
                                  size_t max_bytes = kMaxMessageBytes, const TGrowFn& grow = {});

}  // namespace lumora
