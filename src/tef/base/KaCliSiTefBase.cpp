/*
 * Converts the text field fInformacao of TKaCliSiTefInformacao to and from typed values, and
 * supplies the Currency rounding and formatting it uses. Readers keep only the digits and take
 * fixed slices, returning 0 or a zero Currency when a slice is missing or invalid. Writers turn
 * zero, NaN or out-of-range values into empty text, so empty text and zero map to each other.
 * Amounts are stored as whole cents with no separator.
 */
#include "tef/base/KaCliSiTefBase.h"

#include <cmath>
#include <limits>
#include <optional>

#include "platform/clock.h"
#include "platform/numbers.h"
#include "platform/strings.h"

namespace lumora {

namespace {

// TDateTime limits of the formats (years 1 to 9999).
constexpr double kMinDate = -693593.0;
// Values from kMaxDate upward fall outside year 9999 and are not formatted.
constexpr double kMaxDate = 2958466.0;

bool Formattable(TDateTime value) {
  // Zero is excluded, so a zero date writes empty text, which the readers return as 0 again.
  return std::isfinite(value) && value != 0 && value >= kMinDate && value < kMaxDate;
}

// Characters pos (1-based) .. pos+len-1 of the text as a number; nullopt when
// that slice is empty or not a number.
std::optional<int> Slice(const std::string& digits, size_t pos, size_t len) {
  // A start beyond the text gives nullopt; a short tail gives fewer digits, e.g. "1234567" from
  // position 5 for 4 yields 567.
  if (pos - 1 >= digits.size()) return std::nullopt;
  auto v = ParseInt(digits.substr(pos - 1, len));
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

TDateTime Encode(std::optional<int> y, std::optional<int> mo, std::optional<int> d, std::optional<int> h,
                 std::optional<int> mi, std::optional<int> s) {
  // Any missing part or an invalid combination (month 13, day 31 in a 30-day month) yields 0.
  if (!y || !mo || !d || !h || !mi || !s) return 0;
  DateParts p;
  p.year = *y;
  p.month = *mo;
  p.day = *d;
  p.hour = *h;
  p.minute = *mi;
  p.second = *s;
  TDateTime out = 0;
  if (!TryEncodeDateTime(p, out)) return 0;
  return out;
}

std::string CentsText(int64_t cents) {
  bool neg = cents < 0;
  // Negating through uint64_t keeps the most negative int64 value from overflowing.
  std::string digits = std::to_string(neg ? -static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents));
  while (digits.size() < 3) digits.insert(digits.begin(), '0');
  return neg ? "-" + digits : digits;
}

}  // namespace

Currency Currency::FromDouble(double value) {
  // NaN gives a zero amount.
  if (std::isnan(value)) return Currency();
  double scaled = value * static_cast<double>(kScale);
  constexpr double kLimit = 9.2e18;
  // Saturates just inside the int64 range (about 9.22e18), so llround never overflows; infinities
  // saturate the same way.
  if (scaled >= kLimit) return Currency(std::numeric_limits<int64_t>::max());
  if (scaled <= -kLimit) return Currency(std::numeric_limits<int64_t>::min());
  return Currency(std::llround(scaled));
}

// Drops two raw digits, rounding halves away from zero: raw 12350 gives 124 and -12350 gives -124,
// since C++ division truncates toward zero.
int64_t Currency::CentsHalfAwayFromZero() const {
  int64_t q = v_ / 100, r = v_ % 100;
  if (r >= 50) ++q;
  else if (r <= -50) --q;
  return q;
}

// Rounds raw to a multiple of 100 with halves to even: 12350 becomes 12400, 12250 stays 12200, and
// 12251 becomes 12300.
Currency R2(Currency value) {
  int64_t raw = value.Raw();
  int64_t q = raw / 100, r = raw % 100;
  if (r > 50 || (r == 50 && (q % 2) != 0)) ++q;
  else if (r < -50 || (r == -50 && (q % 2) != 0)) --q;
  return Currency::FromRaw(q * 100);
}

std::string FormatCurrency(Currency value) {
  int64_t raw = value.Raw();
  bool neg = raw < 0;
  uint64_t mag = neg ? -static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  // Two decimals, halves away from zero, as the "0.00" pattern does.
  uint64_t cents = mag / 100 + (mag % 100 >= 50 ? 1 : 0);
  std::string frac = std::to_string(cents % 100);
  if (frac.size() < 2) frac.insert(frac.begin(), '0');
  std::string text = std::to_string(cents / 100) + kDecimalSeparator + frac;
  // A negative amount that rounds to zero, such as raw -40, prints without a minus sign.
  return (neg && cents != 0) ? "-" + text : text;
}

std::string SomenteNumeros(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

int32_t TKaCliSiTefInformacao::AsInteger() const {
  // Surrounding blanks are ignored; unparsable text gives 0.
  return ParseInt32(Trim(fInformacao)).value_or(0);
}

void TKaCliSiTefInformacao::SetAsInteger(int32_t value) {
  // Zero is stored as empty text.
  fInformacao = value == 0 ? std::string() : std::to_string(value);
}

Currency TKaCliSiTefInformacao::AsCurrency() const {
  std::string t;
  for (char c : Trim(fInformacao))
    if (c != ',' && c != '.') t += c;
  auto v = ParseInt(t);
  // Values beyond one hundredth of the int64 limits give a zero amount.
  if (!v || *v > std::numeric_limits<int64_t>::max() / 100 || *v < std::numeric_limits<int64_t>::min() / 100)
    return Currency();
  return Currency::FromCents(*v);
}

// Truncates raw to whole hundreds before dividing, so raw digits below the hundreds place are
// lost.
double TKaCliSiTefInformacao::AsFloat() const { return static_cast<double>(AsCurrency().Raw() / 100) / 100.0; }

void TKaCliSiTefInformacao::SetAsFloat(double value) {
  if (value == 0 || std::isnan(value)) {
    fInformacao.clear();
    return;
  }
  // Goes through Currency so the double is rounded to cents half away from zero before it is
  // written.
  fInformacao = CentsText(Currency::FromDouble(value).CentsHalfAwayFromZero());
}

void TKaCliSiTefInformacao::SetAsCurrency(Currency value) {
  fInformacao = value == Currency() ? std::string() : CentsText(value.CentsHalfAwayFromZero());
}

TDateTime TKaCliSiTefInformacao::AsDate() const {
  std::string d = SomenteNumeros(Trim(fInformacao));
  // Reads ddmmyyyy: day from digits 1-2, month from 3-4, year from 5-8.
  return Encode(Slice(d, 5, 4), Slice(d, 3, 2), Slice(d, 1, 2), 0, 0, 0);
}

void TKaCliSiTefInformacao::SetAsDate(TDateTime value) {
  fInformacao = Formattable(value) ? FormatDateTime("ddmmyyyy", value) : std::string();
}

TDateTime TKaCliSiTefInformacao::AsTime() const {
  std::string d = SomenteNumeros(Trim(fInformacao));
  // Pins the date parts to fixed constants, so only the time of day read from hhnnss varies.
  return Encode(1899, 12, 30, Slice(d, 1, 2), Slice(d, 3, 2), Slice(d, 5, 2));
}

void TKaCliSiTefInformacao::SetAsTime(TDateTime value) {
  fInformacao = Formattable(value) ? FormatDateTime("hhnnss", value) : std::string();
}

TDateTime TKaCliSiTefInformacao::AsTimeStamp() const {
  std::string d = SomenteNumeros(Trim(fInformacao));
  int year = DecodeDateTime(Clock::Get().Now()).year;
  // Reads ddmmhhnnss; the text carries no year, so the clock's current year is used.
  return Encode(year, Slice(d, 3, 2), Slice(d, 1, 2), Slice(d, 5, 2), Slice(d, 7, 2), Slice(d, 9, 2));
}

void TKaCliSiTefInformacao::SetAsTimeStamp(TDateTime value) {
  fInformacao = Formattable(value) ? FormatDateTime("ddmmhhnnss", value) : std::string();
}

TDateTime TKaCliSiTefInformacao::AsTimeStampSQL() const {
  std::string d = SomenteNumeros(Trim(fInformacao));
  // Reads yyyymmddhhnnss, year first, as the writer below produces.
  return Encode(Slice(d, 1, 4), Slice(d, 5, 2), Slice(d, 7, 2), Slice(d, 9, 2), Slice(d, 11, 2), Slice(d, 13, 2));
}

void TKaCliSiTefInformacao::SetAsTimeStampSQL(TDateTime value) {
  fInformacao = Formattable(value) ? FormatDateTime("yyyymmddhhnnss", value) : std::string();
}

}  // namespace lumora
