/*
 * Text helpers used across the simulator. They read C arguments up to a length cap and parse and
 * format amounts in cents. They escape and unescape one value per line for the journal and record
 * files. They also convert between the library's UTF-8 texts and 8-bit text. DecodeEscape is the
 * one escape reader shared by Unescape and DecodeScriptText, so both accept the same escapes.
 */
#include "sim_text.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/strings.h"

namespace lumora::sim {
namespace {
constexpr size_t kMaxArgument = 64 * 1024;
constexpr int64_t kMaxCents = 100000000000LL;  // a thousand million reais

int HexValue(char c) {
  // Accepts both letter cases; any other character gives -1, which makes the escape invalid.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes the escape at text[i] (a backslash); returns the byte count used
// or 0 when it is no escape.
size_t DecodeEscape(const std::string& text, size_t i, char& out) {
  // A backslash at the very end is no escape, so callers keep it as a literal byte.
  if (i + 1 >= text.size()) return 0;
  switch (text[i + 1]) {
    case '\\': out = '\\'; return 2;
    case 't': out = '\t'; return 2;
    case 'n': out = '\n'; return 2;
    case 'r': out = '\r'; return 2;
    case 'x': {
      // \x needs two more characters, and both must be hex: "\xG1" or a trailing "\x4" returns 0
      // and is kept literally.
      if (i + 3 >= text.size()) return 0;
      int hi = HexValue(text[i + 2]);
      int lo = HexValue(text[i + 3]);
      if (hi < 0 || lo < 0) return 0;
      out = static_cast<char>(hi * 16 + lo);
      return 4;
    }
    default: return 0;
  }
}
}  // namespace

std::string CArg(const char* text) {
  if (!text) return "";
  // strnlen stops at the first NUL or after 64 KiB, so a longer unterminated text is cut there.
  return std::string(text, ::strnlen(text, kMaxArgument));
}

std::string Ansi(const std::string& utf8) { return Utf8ToAnsi(utf8); }

std::optional<int64_t> ParseCents(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  // Either ',' or '.' marks the decimals; a second separator lands in frac and fails AllDigits.
  size_t sep = t.find_first_of(",.");
  std::string whole = t.substr(0, sep);
  std::string frac = sep == std::string::npos ? "" : t.substr(sep + 1);
  // AllDigits rejects empty parts, so ",5" and "10." fail. "10.5" gives whole "10" and frac "5",
  // padded to "50", so 1050 cents.
  if (!AllDigits(whole) || (sep != std::string::npos && !AllDigits(frac)) || frac.size() > 2) {
    return std::nullopt;
  }
  whole = StripLeadingZeros(whole);
  // Leading zeros are dropped before this length check, so the stoll below cannot overflow; the
  // final check caps the value at kMaxCents.
  if (whole.size() > 12) return std::nullopt;
  while (frac.size() < 2) frac += '0';
  const int64_t cents = std::stoll(whole) * 100 + std::stoll(frac);
  if (cents > kMaxCents) return std::nullopt;
  return cents;
}

std::string FormatCents(int64_t cents, bool thousands) {
  const bool negative = cents < 0;
  // The negation is done unsigned, so even the most negative int64 has a magnitude.
  const uint64_t v = negative ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  std::string whole = std::to_string(v / 100);
  if (thousands) {
    // Inserts dots from the right every three digits: "1234567" gets dots at positions 4 and then
    // 1, giving "1.234.567".
    for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(static_cast<size_t>(i), ".");
  }
  return (negative ? "-" : "") + whole + "," + PadLeft(std::to_string(v % 100), 2, '0');
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string DigitsOnly(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

std::string StripLeadingZeros(const std::string& digits) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return digits.substr(i);
}

std::string PadLeft(const std::string& text, size_t width, char fill) {
  if (text.size() >= width) return text;
  return std::string(width - text.size(), fill) + text;
}

std::string Fit(const std::string& text, size_t width) {
  return text.size() > width ? text.substr(0, width) : text;
}

std::string Escape(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 32 || c == 127) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char decoded;
    size_t used = text[i] == '\\' ? DecodeEscape(text, i, decoded) : 0;
    if (used) {
      out += decoded;
      i += used;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string DecodeScriptText(const std::string& utf8) {
  std::string out, literal;
  for (size_t i = 0; i < utf8.size();) {
    char decoded;
    size_t used = utf8[i] == '\\' ? DecodeEscape(utf8, i, decoded) : 0;
    if (used) {
      // Each literal run is converted on its own and escaped bytes are added as they stand, so
      // \xHH gives a raw byte and is never converted: "A\x01B" is the converted "A", then byte 1,
      // then the converted "B".
      out += Utf8ToAnsi(literal);
      literal.clear();
      out += decoded;
      i += used;
    } else {
      literal += utf8[i++];
    }
  }
  return out + Utf8ToAnsi(literal);
}

// The 8-bit text is converted to UTF-8 first, then escaped, so record lines stay one value per
// TAB-separated field.
std::string RecordText(const std::string& ansi) { return Escape(AnsiToUtf8(ansi)); }

std::string NowText(const std::string& pattern) { return FormatDateTime(pattern, Clock::Get().Now()); }

std::string HashHex(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    // The XOR comes before the multiply for each byte, as FNV-1a requires.
    h ^= c;
    h *= 1099511628211ULL;
  }
  std::string out(16, '0');
  // Digits are filled from the last position using the low nibble first, so the hash reads most
  // significant first and keeps its leading zeros.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = kHex[h & 15];
  return out;
}

}  // namespace lumora::sim
