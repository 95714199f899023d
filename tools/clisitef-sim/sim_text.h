#pragma once
// Text helpers of the stand-in TEF library: C arguments, amounts in cents,
// digits, the escaping of its journal and record files, and the conversion of
// its own (UTF-8) texts to the 8-bit text it hands to callers. Pure functions.
#include <cstdint>
#include <optional>
#include <string>

namespace lumora::sim {

// A C text argument; null reads as empty, at most 64 KiB are read.
std::string CArg(const char* text);

// The library's own texts are written in UTF-8; callers get Windows-1252.
std::string Ansi(const std::string& utf8);

// "10,50", "10.5", "1050" (whole reais), blanks around allowed; at most two
// decimals, no thousands separators, no sign. nullopt for anything else.
std::optional<int64_t> ParseCents(const std::string& text);
// 1050 -> "10,50"; with thousands: 123456 -> "1.234,56".
std::string FormatCents(int64_t cents, bool thousands = false);

bool AllDigits(const std::string& text);  // non-empty and only 0-9
std::string DigitsOnly(const std::string& text);
std::string StripLeadingZeros(const std::string& digits);  // "000" -> "0"
std::string PadLeft(const std::string& text, size_t width, char fill);
// Cuts to at most `width` bytes.
std::string Fit(const std::string& text, size_t width);

// Escaping of one value per line: backslash, bytes below 32 and 127 become
// \\, \t, \n, \r or \xHH; every other byte stays.
std::string Escape(const std::string& bytes);
// Reverses Escape; unknown or short escapes are kept as they stand.
std::string Unescape(const std::string& text);
// Script texts: UTF-8 with the escapes above, where \xHH is a raw byte;
// the literal parts are converted to Windows-1252.
std::string DecodeScriptText(const std::string& utf8);
// 8-bit text as it goes into the record file: UTF-8, escaped.
std::string RecordText(const std::string& ansi);

// The local clock formatted (FormatDateTime patterns).
std::string NowText(const std::string& pattern);

// 64-bit FNV-1a of the text as 16 upper-case hexadecimal digits.
std::string HashHex(const std::string& text);

}  // namespace lumora::sim
