#pragma once
// The pure pieces of the WebSocket protocol (RFC 6455) as this service speaks
// it: the opening handshake's key line and reply, the accept value, the text
// frame encoder, close frames and the decoding of binary (gzip) messages.
// Pure functions; thread-safe.
#include <cstddef>
#include <cstdint>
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

// Base64 of the SHA-1 of key + kWebSocketGuid, the key taken as 8-bit text.
std::string GenerateSecWebSocketAccept(const std::string& SecWebSocketKey);
// When the line is a key line ("Sec-WebSocket-Key:" exactly at its start),
// stores the trimmed rest in key and returns true.
bool HandshakeKeyLine(const std::string& line, std::string& key);
// The whole upgrade reply for an accept value.
std::string HandshakeReply(const std::string& accept);
// An "Origin:" header line of the upgrade request (name in any case): true
// with its trimmed value in origin.
bool HandshakeOriginLine(const std::string& line, std::string& origin);
// Whether origin is one of allowed (ASCII case-insensitive; a listed origin's
// trailing slash is ignored). An item "*" admits every origin; an empty list
// admits the loopback origins only (LoopbackOrigin).
bool OriginAllowed(const std::string& origin, const std::vector<std::string>& allowed);
// A page served by this machine over https: https://localhost,
// https://127.0.0.1 or https://[::1], with or without a port.
bool LoopbackOrigin(const std::string& origin);
// The reply to an upgrade request refused for its origin.
std::string HandshakeForbiddenReply();

// One unmasked final text frame with the shortest of the three length forms.
std::string EncodeTextFrame(const std::string& utf8);
// The reply to a client's close frame: a close frame without payload.
std::string CloseReplyFrame();
// A close frame carrying a status code.
std::string CloseFrame(uint16_t code);

enum class TBinaryDecode { Ok, Invalid, TooBig };
// A binary message as text: a gzip stream (magic 1F 8B) is decompressed, then
// the bytes must be UTF-8. Output above max_bytes gives TooBig without being
// held; a damaged stream or invalid UTF-8 gives Invalid with the reason.
TBinaryDecode DecodeBinaryMessage(const std::string& bytes, std::string& text, std::string& error,
                                  size_t max_bytes = kMaxMessageBytes);

}  // namespace lumora
