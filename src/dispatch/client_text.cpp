/*
 * Checks client text before the service keeps it: control characters and character counts for the
 * version announcement, size and nesting depth for a token before it is parsed, and control
 * characters throughout token claims. HasControls walks any JSON value recursively, testing it
 * with HasControlCharacters. Each public check returns an empty string to accept the text, or a
 * message for the client.
 */
#include "dispatch/client_text.h"

#include <optional>
#include <string_view>

#include "token/base64url.h"

namespace lumora {

namespace {

// Only strings and object keys are tested; numbers, booleans and null always pass.
bool HasControls(const TJson& v) {
  if (v.is_string()) return HasControlCharacters(v.get_ref<const std::string&>());
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      if (HasControlCharacters(it.key()) || HasControls(it.value())) return true;
    return false;
  }
  if (v.is_array()) {
    for (const auto& e : v)
      if (HasControls(e)) return true;
  }
  return false;
}

std::string BadMember(const std::string& name, size_t max_chars) {
  return "Valor inválido em \"" + name + "\": caracteres de controle ou mais de " + std::to_string(max_chars) +
         " caracteres.";
}

}  // namespace

bool HasControlCharacters(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < s.size()) {
      const unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

size_t Utf8Length(const std::string& s) {
  size_t n = 0;
  for (char ch : s)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

size_t JsonNesting(const std::string& text, size_t limit) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // Inside a string a backslash skips the next character, so \" does not end the string, and
      // brackets inside strings are not counted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // Returns as soon as the limit is passed, so the result is then limit + 1.
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 is ignored, so depth never goes below zero.
      --depth;
    }
  }
  return deepest;
}

std::string CheckTokenBounds(const std::string& token) {
  if (token.size() > kMaxTokenBytes)
    return "Token grande demais: mais de " + std::to_string(kMaxTokenBytes / 1024) + " KiB.";
  const size_t first = token.find('.');
  const size_t second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
  if (second == std::string::npos) return "";  // not a token: the verification says so
  // Only the header and claims parts are checked; a part that does not decode is skipped and left
  // for the verification.
  for (std::string_view part : {std::string_view(token).substr(0, first),
                                std::string_view(token).substr(first + 1, second - first - 1)}) {
    std::optional<std::string> json = Base64UrlDecode(part);
    if (json && JsonNesting(*json, kMaxJsonDepth) > kMaxJsonDepth)
      return "Token com JSON aninhado em mais de " + std::to_string(kMaxJsonDepth) + " níveis.";
  }
  return "";
}

std::string CheckVersionAnnouncement(const std::string& version, const std::string& download_url) {
  if (HasControlCharacters(version) || Utf8Length(version) > kMaxAnnouncedVersionChars)
    return BadMember("version", kMaxAnnouncedVersionChars);
  if (HasControlCharacters(download_url) || Utf8Length(download_url) > kMaxAnnouncedUrlChars)
    return BadMember("download_url", kMaxAnnouncedUrlChars);
  return "";
}

std::string CheckTokenClaims(const TJson& claims) {
  if (!claims.is_object()) return "";
  for (auto it = claims.begin(); it != claims.end(); ++it) {
    // Only the top-level additional_parameters member is skipped, because its value separates
    // parameters with line breaks.
    if (it.key() == "additional_parameters") continue;
    if (HasControlCharacters(it.key()) || HasControls(it.value()))
      return "Dados de sessão inválidos: caracteres de controle em \"" + it.key() + "\".";
  }
  return "";
}

}  // namespace lumora
