/*
 * Turns doubles into text with a decimal comma, and optionally thousands points, and parses
 * integers and decimals back. Formatting starts from snprintf output and swaps '.' for
 * kDecimalSeparator. Parsing trims blanks, checks every character, then checks strtoll's or
 * strtod's error and end position.
 */
#include "platform/numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace lumora {

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  // For example, 1e20 prints as "1E+20", which the steps below turn into "1E20".
  std::snprintf(buf, sizeof buf, "%.15G", value);
  std::string s = buf;
  // Drop trailing zeros of the fraction and of the mantissa before "E".
  size_t e = s.find('E');
  std::string mant = e == std::string::npos ? s : s.substr(0, e);
  std::string exp = e == std::string::npos ? "" : s.substr(e);
  // Only a mantissa with a point is trimmed, so "100" keeps its zeros.
  if (mant.find('.') != std::string::npos) {
    while (!mant.empty() && mant.back() == '0') mant.pop_back();
    if (!mant.empty() && mant.back() == '.') mant.pop_back();
  }
  if (!exp.empty()) {
    // "E+20" -> "E20", "E-05" -> "E-5"
    std::string digits = exp.substr(2);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    exp = std::string("E") + (exp[1] == '-' ? "-" : "") + digits;
  }
  s = mant + exp;
  for (char& c : s)
    if (c == '.') c = kDecimalSeparator;
  return s;
}

std::string FormatFixed(double value, int decimals) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  for (char& c : s)
    if (c == '.') c = kDecimalSeparator;
  return s;
}

std::string FormatNumber(double value, int decimals) {
  std::string s = FormatFixed(value, decimals);
  bool neg = !s.empty() && s[0] == '-';
  // The sign is taken off before grouping and put back at the end, so it is never counted as a
  // digit.
  if (neg) s.erase(0, 1);
  size_t comma = s.find(kDecimalSeparator);
  std::string whole = comma == std::string::npos ? s : s.substr(0, comma);
  std::string frac = comma == std::string::npos ? "" : s.substr(comma);
  std::string grouped;
  int count = 0;
  // Walks from the last digit and inserts a point after every third one, except before the first
  // digit: "1234567" gives "1.234.567", and "123456" gives "123.456".
  for (size_t i = whole.size(); i-- > 0;) {
    grouped.insert(grouped.begin(), whole[i]);
    if (++count % 3 == 0 && i > 0) grouped.insert(grouped.begin(), kThousandSeparator);
  }
  return (neg ? "-" : "") + grouped + frac;
}

// Any byte up to a space counts as blank, control characters included; the unsigned cast keeps
// bytes of 0x80 and above.
static std::string TrimBlanks(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= ' ') --b;
  return text.substr(a, b - a);
}

std::optional<int64_t> ParseInt(const std::string& text) {
  std::string t = TrimBlanks(text);
  if (t.empty()) return std::nullopt;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size()) return std::nullopt;
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  // strtoll sets errno only on failure, so it is cleared first; "9223372036854775808" sets ERANGE
  // and gives nullopt.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(v);
}

std::optional<int32_t> ParseInt32(const std::string& text) {
  std::optional<int64_t> v = ParseInt(text);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(*v);
}

int32_t StrToInt(const std::string& text) {
  std::optional<int32_t> v = ParseInt32(text);
  if (!v) throw std::runtime_error("'" + text + "' não é um valor inteiro válido");
  return *v;
}

int StrToIntDef(const std::string& text, int def) { return ParseInt32(text).value_or(def); }

std::optional<double> ParseFloat(const std::string& text) {
  std::string t = TrimBlanks(text);
  if (t.empty()) return std::nullopt;
  // With a comma present, any point is refused, so "1.234,5" does not parse; without a comma,
  // "1.5" is read as it is.
  bool has_comma = t.find(kDecimalSeparator) != std::string::npos;
  for (char& c : t) {
    if (c == kDecimalSeparator) c = '.';
    else if (c == '.' && has_comma) return std::nullopt;
  }
  // This list keeps out "inf", "nan" and hex forms that strtod would otherwise accept.
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The end check refuses leftovers, such as the second point of "1,2,3" once it has become
  // "1.2.3".
  if (end != t.c_str() + t.size() || errno == ERANGE) return std::nullopt;
  return v;
}

}  // namespace lumora
