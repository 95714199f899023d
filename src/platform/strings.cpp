/*
 * ASCII-only text helpers, escaping of outside text for log lines, and the mark that tags
 * sessionless log lines. Case folding touches only A–Z and a–z, so UTF-8 bytes pass through
 * unchanged. A blank is any byte up to ' ', control bytes included. EscapeLogText counts
 * characters by UTF-8 lead bytes.
 */
#include "platform/strings.h"

#include <algorithm>

namespace lumora {
namespace {
// The unsigned cast keeps bytes from 0x80 up (UTF-8) from counting as blanks; as a signed char
// they would be negative.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
// 32 is the distance between an ASCII capital and its small letter.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
}  // namespace

std::string Trim(const std::string& s) { return TrimLeft(TrimRight(s)); }

std::string TrimLeft(const std::string& s) {
  size_t a = 0;
  while (a < s.size() && IsBlank(s[a])) ++a;
  return s.substr(a);
}

std::string TrimRight(const std::string& s) {
  size_t b = s.size();
  while (b > 0 && IsBlank(s[b - 1])) --b;
  return s.substr(0, b);
}

std::string UpperCase(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = Upper(c);
  return out;
}

std::string LowerCase(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = Lower(c);
  return out;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsText(const std::string& prefix, const std::string& s) {
  // The prefix comes first: StartsText("Description=", line).
  return s.size() >= prefix.size() && SameText(prefix, s.substr(0, prefix.size()));
}

std::string StringReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
  // An empty pattern would match at every position, so the input is returned unchanged.
  if (from.empty()) return s;
  std::string out;
  size_t pos = 0;
  while (true) {
    // The search resumes in s after the match, never in out, so replaced text is not scanned
    // again: replacing "a" with "aa" in "aa" gives "aaaa".
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// There is always at least one part: "" gives {""}, "a,,b" gives {"a", "", "b"}, and a trailing
// separator adds an empty last part.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(sep, pos);
    if (hit == std::string::npos) {
      parts.push_back(s.substr(pos));
      return parts;
    }
    parts.push_back(s.substr(pos, hit - pos));
    pos = hit + 1;
  }
}

std::string EscapeLogText(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(std::min(s.size(), kLogTextMaxChars * 4 + 32));
  size_t chars = 0;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // A character starts at every byte that does not continue one.
    if ((c & 0xC0) != 0x80 && chars++ == kLogTextMaxChars) break;
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += s[i];
    }
  }
  if (i < s.size()) {
    // chars is already 201 here, so counting the later starts gives the full length: 250 ASCII
    // bytes report 250.
    size_t total = chars;
    for (++i; i < s.size(); ++i) total += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    out += "... (cortado: " + std::to_string(total) + " caracteres)";
  }
  return out;
}

namespace {
constexpr char kSessionlessMark = '\x1E';
}  // namespace

// 0x1E is a control byte that EscapeLogText always turns into \x1E, so escaped text never starts
// with the mark.
std::string SessionlessLogLine(const std::string& text) { return kSessionlessMark + text; }

bool TakeSessionlessMark(std::string& text) {
  // Only the first byte is checked and removed.
  if (text.empty() || text[0] != kSessionlessMark) return false;
  text.erase(0, 1);
  return true;
}

}  // namespace lumora
