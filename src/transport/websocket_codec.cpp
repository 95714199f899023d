#include "transport/websocket_codec.h"

#include <openssl/evp.h>
#include <zlib.h>

#include "platform/codepage.h"
#include "platform/strings.h"

namespace lumora {

namespace {
constexpr const char kKeyPrefix[] = "Sec-WebSocket-Key:";
constexpr size_t kKeyPrefixLen = sizeof(kKeyPrefix) - 1;
}  // namespace

std::string GenerateSecWebSocketAccept(const std::string& SecWebSocketKey) {
  std::string text = SecWebSocketKey + kWebSocketGuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &digest_len, EVP_sha1(), nullptr)) return "";
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(digest_len));
  return std::string(reinterpret_cast<char*>(b64), n);
}

bool HandshakeKeyLine(const std::string& line, std::string& key) {
  if (line.compare(0, kKeyPrefixLen, kKeyPrefix) != 0) return false;
  key = Trim(line.substr(kKeyPrefixLen));
  return true;
}

bool HandshakeOriginLine(const std::string& line, std::string& origin) {
  constexpr const char kOrigin[] = "Origin:";
  constexpr size_t kOriginLen = sizeof(kOrigin) - 1;
  if (line.size() < kOriginLen || !SameText(line.substr(0, kOriginLen), kOrigin)) return false;
  origin = Trim(line.substr(kOriginLen));
  return true;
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

bool OriginAllowed(const std::string& origin, const std::vector<std::string>& allowed) {
  if (allowed.empty()) return LoopbackOrigin(origin);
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
         "Access-Control-Allow-Origin: *\r\n"
         "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
         "Access-Control-Allow-Headers: Content-Type\r\n"
         "Access-Control-Allow-Credentials: true\r\n"
         "\r\n";
}

std::string EncodeTextFrame(const std::string& utf8) {
  const uint64_t n = utf8.size();
  std::string frame;
  frame.reserve(n + 10);
  frame += static_cast<char>(0x81);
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
  frame += utf8;
  return frame;
}

std::string CloseReplyFrame() { return std::string("\x88\x00", 2); }

std::string CloseFrame(uint16_t code) {
  std::string frame("\x88\x02", 2);
  frame += static_cast<char>(code >> 8);
  frame += static_cast<char>(code & 0xFF);
  return frame;
}

namespace {

// Inflates a gzip stream (one or more members) without ever holding more than
// max_bytes + one chunk of output.
TBinaryDecode Gunzip(const std::string& in, std::string& out, std::string& error, size_t max_bytes) {
  z_stream zs{};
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
    if (out.size() + produced > max_bytes) {
      result = TBinaryDecode::TooBig;
      break;
    }
    out.append(chunk, produced);
    if (rc == Z_STREAM_END) {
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
    if (rc == Z_BUF_ERROR && produced > 0) continue;
    error = zs.msg ? zs.msg : "fluxo gzip incompleto";
    result = TBinaryDecode::Invalid;
    break;
  }
  inflateEnd(&zs);
  if (result != TBinaryDecode::Ok) out.clear();
  return result;
}

}  // namespace

TBinaryDecode DecodeBinaryMessage(const std::string& bytes, std::string& text, std::string& error, size_t max_bytes) {
  text.clear();
  error.clear();
  std::string decoded;
  const std::string* utf8 = &bytes;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F && static_cast<unsigned char>(bytes[1]) == 0x8B) {
    TBinaryDecode rc = Gunzip(bytes, decoded, error, max_bytes);
    if (rc != TBinaryDecode::Ok) return rc;
    utf8 = &decoded;
  }
  if (!IsValidUtf8(*utf8)) {
    error = "sequência UTF-8 inválida";
    return TBinaryDecode::Invalid;
  }
  text = utf8 == &bytes ? bytes : std::move(decoded);
  return TBinaryDecode::Ok;
}

}  // namespace lumora
