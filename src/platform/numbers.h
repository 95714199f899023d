#pragma once
// Numbers in the system locale (Brazilian Portuguese: decimal ",", thousands
// "."), the one place where numbers become text and back. Thread-safe.
#include <cstdint>
#include <optional>
#include <string>

namespace lumora {

constexpr char kDecimalSeparator = ',';
constexpr char kThousandSeparator = '.';

// Shortest text that reads back to the same double (at most 15 significant
// digits, like the general float format), with a decimal comma: 189.23 ->
// "189,23", 10.0 -> "10", 1e20 -> "1E20".
std::string FloatToStr(double value);
// Fixed decimals with a decimal comma, no thousands: (1234.5, 2) -> "1234,50".
std::string FormatFixed(double value, int decimals);
// Fixed decimals with thousands separators: (1234.5, 2) -> "1.234,50".
std::string FormatNumber(double value, int decimals);

// Whole text as an integer (blanks around allowed, sign allowed); nullopt on
// anything else or overflow.
std::optional<int64_t> ParseInt(const std::string& text);
// As ParseInt, and nullopt as well outside the 32-bit range.
std::optional<int32_t> ParseInt32(const std::string& text);
// As ParseInt32; throws std::runtime_error
// "'<text>' não é um valor inteiro válido" instead of nullopt.
int32_t StrToInt(const std::string& text);
// Returns def when the text is not an integer in range.
int StrToIntDef(const std::string& text, int def);
// Decimal comma (or point when no comma is present); nullopt on anything else.
std::optional<double> ParseFloat(const std::string& text);

}  // namespace lumora
