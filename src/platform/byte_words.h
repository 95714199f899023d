#pragma once
// Tests on eight bytes of text at once, for the loops that skip long runs of
// ordinary characters: a print request is megabytes of Base64 in one JSON
// string, checked for UTF-8, parsed and decoded. Each test is exact for the
// word as a whole (nonzero when some byte matches, zero when none does).
// Header only; any thread.
#include <cstdint>
#include <cstring>

namespace lumora::byte_words {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// The eight bytes at p, in memory order.
inline uint64_t Load(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Nonzero when a byte of w has its high bit set (is not ASCII).
inline uint64_t HasNonAscii(uint64_t w) { return w & kHighBits; }

// Nonzero when a byte of w equals c.
inline uint64_t HasByte(uint64_t w, unsigned char c) {
  const uint64_t v = w ^ (kOnes * c);
  return (v - kOnes) & ~v & kHighBits;
}

// Nonzero when an ASCII byte of w is below n (n <= 128); bytes with the high
// bit are not tested, HasNonAscii finds them.
inline uint64_t HasAsciiBelow(uint64_t w, unsigned char n) { return (w - kOnes * n) & ~w & kHighBits; }

}  // namespace lumora::byte_words
