/*
 * Converts between UTF-8 and Windows-1252: bytes below 0x80 and from 0xA0 are the code point of
 * the same number, and the 32 bytes between go through the kHigh table in both directions.
 * NextCodePoint is the one UTF-8 decoder, used both to convert and to validate.
 */
#include "platform/codepage.h"

#include <cstdint>
#include <cstring>

#include "platform/byte_words.h"

namespace lumora {
namespace {

// Unicode code points of the bytes 0x80..0x9F.
const uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};


// Decodes one code point at i; returns false (and advances one byte) on bad input.
bool NextCodePoint(const std::string& s, size_t& i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t len;
  uint32_t min;
  if (c < 0x80) { cp = c; i += 1; return true; }
  // The lead byte gives the length and the smallest code point that length may hold, so an
  // overlong form such as C0 80 (0 in two bytes) is refused at the range check.
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
  else { i += 1; return false; }
  // A sequence cut off by the end of the string fails here without reading past it.
  if (i + len > s.size()) { i += 1; return false; }
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) { i += 1; return false; }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { i += 1; return false; }
  i += len;
  return true;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // Two bytes carry 11 bits: for example 0xE9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf8ToAnsi(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp;
    if (!NextCodePoint(utf8, i, cp)) { out += '?'; continue; }
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) { out += static_cast<char>(cp); continue; }
    char mapped = '?';
    // A code point without a byte of the same number is looked up among the 32 table entries; one
    // that is not there becomes '?'.
    for (int k = 0; k < 32; ++k)
      if (kHigh[k] == cp) { mapped = static_cast<char>(0x80 + k); break; }
    out += mapped;
  }
  return out;
}

std::string AnsiToUtf8(const std::string& ansi) {
  std::string out;
  out.reserve(ansi.size() + ansi.size() / 4);
  for (unsigned char c : ansi) {
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0xA0) AppendUtf8(out, kHigh[c - 0x80]);
    else AppendUtf8(out, c);
  }
  return out;
}

bool IsValidUtf8(const std::string& text) {
  // Messages are mostly ASCII (a print request is megabytes of Base64): runs of
  // eight ASCII bytes are skipped at once, the rest is decoded point by point.
  const size_t n = text.size();
  size_t i = 0;
  uint32_t cp;
  while (i < n) {
    // The eight-byte skip applies only while eight bytes remain; the last bytes, and any word with
    // a high bit, go through NextCodePoint one code point at a time.
    if (n - i >= 8 && !byte_words::HasNonAscii(byte_words::Load(text.data() + i))) {
      i += 8;
      continue;
    }
    if (!NextCodePoint(text, i, cp)) return false;
  }
  return true;
}

}  // namespace lumora
