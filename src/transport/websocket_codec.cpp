/*
 * Serves the WebSocket transport with its byte-level building blocks: the handshake's accept key,
 * the check of an upgrade request's header lines, the Origin policy, the fixed HTTP replies,
 * server frame encoding and the decoding of binary messages. CheckHandshakeRequest yields a status
 * and fault that pick between HandshakeRefusedReply and, once the origin passes OriginAllowed,
 * HandshakeReply with GenerateSecWebSocketAccept's value. EncodeFrame underlies the text and close
 * frames. DecodeBinaryMessage inflates a gzip payload through Gunzip, under a byte cap and the
 * caller's grow callback, and then requires valid UTF-8.
 */
#include "transport/websocket_codec.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cctype>

#include "platform/codepage.h"
#include "platform/strings.h"

namespace lumora {

// SHA-1 of the key with kWebSocketGuid appended, then Base64: the 20-byte digest becomes 28
// characters, one of them '=' padding. An empty string means the digest failed.
std::string GenerateSecWebSocketAccept(const std::string& SecWebSocketKey) {
  std::string text = SecWebSocketKey + kWebSocketGuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &digest_len, EVP_sha1(), nullptr)) return "";
  // Room for the largest digest EVP supports: 4 * ceil(64 / 3) = 88 characters, plus the
  // terminating NUL that EVP_EncodeBlock writes.
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(digest_len));
  return std::string(reinterpret_cast<char*>(b64), n);
}

namespace {

// The comma-separated tokens of a header value, trimmed.
bool HasToken(const std::string& value, const char* token) {
  // Callers build values with a leading comma, so the first token is empty and never matches. When
  // no comma remains, comma - start still takes the rest of the value. ",keep-alive, Upgrade"
  // yields "", "keep-alive" and "Upgrade".
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    if (SameText(Trim(value.substr(start, comma - start)), token)) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

// Base64 of exactly 16 bytes: 22 characters of the alphabet and "==".
bool IsWebSocketKey(const std::string& key) {
  // Sixteen bytes are five 3-byte groups and one byte left over: 20 + 2 characters, then "==".
  if (key.size() != 24 || key.compare(22, 2, "==") != 0) return false;
  for (size_t i = 0; i < 22; ++i) {
    const char c = key[i];
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) return false;
  }
  return true;
}

}  // namespace

THandshakeRequest CheckHandshakeRequest(const std::vector<std::string>& lines) {
  THandshakeRequest r;
  // Only the first fault counts. The order of the checks below therefore picks the status: a bad
  // header line gives 400 even when the version is also wrong.
  auto fail = [&r](int status, const char* fault) {
    if (r.fault.empty()) {
      r.status = status;
      r.fault = fault;
    }
  };
  // The method is the text before the first space. With no lines at all it stays empty and fails
  // the GET check.
  if (!lines.empty()) r.method = lines[0].substr(0, lines[0].find(' '));
  std::string upgrade, connection, version;
  int keys = 0;
  bool has_version = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t colon = line.find(':');
    // No blank may stand in a field name or before its colon (RFC 9110 5.1,
    // RFC 9112 5.1); a folded continuation line starts with one.
    if (colon == 0 || colon == std::string::npos || line.find_first_of(" \t") < colon) {
      fail(400, "com uma linha de cabeçalho inválida");
      continue;
    }
    const std::string name = line.substr(0, colon), value = Trim(line.substr(colon + 1));
    // Upgrade and Connection may come as several lines: their tokens add up.
    if (SameText(name, "Upgrade")) {
      // The leading comma lets tokens from repeated header lines add up for HasToken.
      upgrade += "," + value;
    } else if (SameText(name, "Connection")) {
      connection += "," + value;
    } else if (SameText(name, "Sec-WebSocket-Key")) {
      r.key = value;
      // Counted, so a repeated key fails even when each copy is well formed; r.key keeps the last
      // one.
      ++keys;
    } else if (SameText(name, "Sec-WebSocket-Version")) {
      version = value;
      has_version = true;
    } else if (SameText(name, "Origin")) {
      r.origin = value;
      r.has_origin = true;
    }
  }
  if (r.method != "GET") fail(400, "não é GET");
  if (!HasToken(upgrade, "websocket")) fail(400, "sem Upgrade: websocket");
  if (!HasToken(connection, "upgrade")) fail(400, "sem Connection: Upgrade");
  if (keys != 1 || !IsWebSocketKey(r.key)) fail(400, "sem um Sec-WebSocket-Key válido");
  if (!has_version) fail(400, "sem Sec-WebSocket-Version");
  // Only a version that is present but different gets 426; a missing one stays a 400 from the
  // check above.
  if (has_version && version != "13") fail(426, "com Sec-WebSocket-Version diferente de 13");
  return r;
}

std::string HandshakeRefusedReply(int status) {
  if (status == 426)
    return "HTTP/1.1 426 Upgrade Required\r\n"
           "Sec-WebSocket-Version: 13\r\n"
           "Content-Length: 0\r\n"
           "Connection: close\r\n"
           "\r\n";
  return "HTTP/1.1 400 Bad Request\r\n"
         "Content-Length: 0\r\n"
         "Connection: close\r\n"
         "\r\n";
}

bool LoopbackOrigin(const std::string& origin) {
  constexpr const char kScheme[] = "https://";
  constexpr size_t kSchemeLen = sizeof(kScheme) - 1;
  if (origin.size() <= kSchemeLen || !SameText(origin.substr(0, kSchemeLen), kScheme)) return false;
  const std::string rest = origin.substr(kSchemeLen);
  for (const char* host : {"localhost", "127.0.0.1", "[::1]"}) {
    const size_t n = std::char_traits<char>::length(host);
    if (rest.size() < n || !SameText(rest.substr(0, n), host)) continue;
    if (rest.size() == n) return true;
    // Only a port may follow the host: "https://localhost.evil.example" is
    // another site.
    if (rest[n] != ':' || rest.size() == n + 1 || rest.size() > n + 6) return false;
    for (size_t i = n + 1; i < rest.size(); ++i)
      if (rest[i] < '0' || rest[i] > '9') return false;
    return true;
  }
  return false;
}

// Exact matches only: http on a loopback host at the listener's own port. An unset port (0 or
// less) admits nothing.
bool OwnPortOrigin(const std::string& origin, int own_port) {
  if (own_port <= 0) return false;
  const std::string port = ":" + std::to_string(own_port);
  for (const char* host : {"localhost", "127.0.0.1", "[::1]"})
    if (SameText(origin, std::string("http://") + host + port)) return true;
  return false;
}

// With no list configured, loopback https or own-port http is admitted. Otherwise "*" admits any
// origin, and an entry matches without regard to case once its trailing slashes are cut. The entry
// is copied by value, so the cut leaves the list unchanged.
bool OriginAllowed(const std::string& origin, const std::vector<std::string>& allowed, int own_port) {
  if (allowed.empty()) return LoopbackOrigin(origin) || OwnPortOrigin(origin, own_port);
  for (std::string a : allowed) {
    if (a == "*") return true;
    while (!a.empty() && a.back() == '/') a.pop_back();
    if (SameText(a, origin)) return true;
  }
  return false;
}

std::string HandshakeForbiddenReply() {
  return "HTTP/1.1 403 Forbidden\r\n"
         "Content-Length: 0\r\n"
         "Connection: close\r\n"
         "\r\n";
}

std::string HandshakeReply(const std::string& accept) {
  return "HTTP/1.1 101 Switching Protocols\r\n"
         "Upgrade: websocket\r\n"
         "Connection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         accept +
         "\r\n"
         "\r\n";
}

// The FIN bit is always set and no mask is added. Lengths up to 125 fit in the second byte, up to
// 65535 follow 126 as 16 bits, and larger ones follow 127 as 64 bits big-endian. For example, 300
// bytes gives 0x7E 0x01 0x2C. The 10 reserved bytes cover the longest header.
std::string EncodeFrame(uint8_t opcode, const std::string& payload) {
  const uint64_t n = payload.size();
  std::string frame;
  frame.reserve(n + 10);
  frame += static_cast<char>(0x80 | opcode);
  if (n <= 125) {
    frame += static_cast<char>(n);
  } else if (n <= 65535) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  }
  frame += payload;
  return frame;
}

std::string EncodeTextFrame(const std::string& utf8) { return EncodeFrame(kOpText, utf8); }

// The payload is the code alone, big-endian, with no reason text.
std::string CloseFrame(uint16_t code) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  return EncodeFrame(kOpClose, payload);
}

// The peer's code is echoed back. An empty payload gets an empty close, and a one-byte payload
// gets kCloseProtocolError. Codes a peer may not send, such as 1005 or 1006, are answered with
// kCloseProtocolError.
std::string CloseReplyFrame(const std::string& close_payload) {
  if (close_payload.empty()) return EncodeFrame(kOpClose, "");
  if (close_payload.size() < 2) return CloseFrame(kCloseProtocolError);
  const uint16_t code = static_cast<uint16_t>((static_cast<unsigned char>(close_payload[0]) << 8) |
                                              static_cast<unsigned char>(close_payload[1]));
  // The codes a peer may send (RFC 6455 7.4, and the IANA registry).
  const bool sendable = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
  return CloseFrame(sendable ? code : kCloseProtocolError);
}

namespace {

// Inflates a gzip stream (one or more members) without ever holding more than
// max_bytes of output, nor a piece that grow refused.
TBinaryDecode Gunzip(const std::string& in, std::string& out, std::string& error, size_t max_bytes,
                     const TGrowFn& grow) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer rather than a zlib
  // one.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    error = "zlib indisponível";
    return TBinaryDecode::Invalid;
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char chunk[16384];
  TBinaryDecode result = TBinaryDecode::Ok;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t produced = sizeof chunk - zs.avail_out;
    // Checked before anything is appended, so out never passes max_bytes, and grow counts each
    // piece before it is kept.
    if (out.size() + produced > max_bytes) {
      result = TBinaryDecode::TooBig;
      break;
    }
    if (produced > 0 && grow && !grow(produced)) {
      result = TBinaryDecode::OverBudget;
      break;
    }
    out.append(chunk, produced);
    if (rc == Z_STREAM_END) {
      // Several gzip members may follow one another. Any other trailing bytes make the message
      // invalid.
      if (zs.avail_in == 0) break;
      if (zs.avail_in >= 2 && zs.next_in[0] == 0x1F && zs.next_in[1] == 0x8B) {
        inflateReset(&zs);  // another gzip member follows
        continue;
      }
      error = "dados após o fim do fluxo gzip";
      result = TBinaryDecode::Invalid;
      break;
    }
    if (rc == Z_OK) continue;
    // A full output chunk can end in Z_BUF_ERROR, so the loop goes on. With nothing produced, the
    // input ended mid-stream and the message is invalid.
    if (rc == Z_BUF_ERROR && produced > 0) continue;
    error = zs.msg ? zs.msg : "fluxo gzip incompleto";
    result = TBinaryDecode::Invalid;
    break;
  }
  inflateEnd(&zs);
  // On any failure out is emptied, so no partial output is handed back.
  if (result != TBinaryDecode::Ok) out = std::string();
  return result;
}

}  // namespace

// Only a payload that starts with the gzip magic is inflated, and only that path is bounded by
// max_bytes and grow. Plain payloads are just checked as UTF-8.
TBinaryDecode DecodeBinaryMessage(const std::string& bytes, std::string& text, std::string& error, size_t max_bytes,
                                  const TGrowFn& grow) {
  text.clear();
  error.clear();
  std::string decoded;
  const std::string* utf8 = &bytes;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F && static_cast<unsigned char>(bytes[1]) == 0x8B) {
    TBinaryDecode rc = Gunzip(bytes, decoded, error, max_bytes, grow);
    if (rc != TBinaryDecode::Ok) return rc;
    utf8 = &decoded;
  }
  if (!IsValidUtf8(*utf8)) {
    error = "sequência UTF-8 inválida";
    return TBinaryDecode::Invalid;
  }
  // A plain payload is copied; an inflated one is moved out of decoded.
  text = utf8 == &bytes ? bytes : std::move(decoded);
  return TBinaryDecode::Ok;
}

}  // namespace lumora
