/*
 * Converts TDateTime values (whole days since 1899-12-30, with the time of day as the fraction) to
 * and from calendar parts, formats them with Portuguese names, and maps them to and from Unix
 * seconds through the C library's local time zone. Encoding counts days from 1970 and shifts by
 * kEpochOffsetDays; decoding splits off the milliseconds, then reverses that count.
 */
#include "platform/datetime.h"

#include <cmath>
#include <ctime>
#include <mutex>
#include <stdexcept>

namespace lumora {
namespace {

// Days from 1970-01-01 for a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day at the end of the year, so January and February
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: the 153/5 rule gives cumulative month lengths; for January (m=1)
  // it gives (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 traces to 0: y 1969, era 4, yoe 369, doy 306, doe 135080, and
  // 4*146097+135080-719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  // Reverses DaysFromCivil: it shifts to the same base, then peels off eras, years of the era and
  // the March-based day before mapping the month back.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February of a March-based year fall in the next calendar year.
  y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kEpochOffsetDays = 25569;  // 1970-01-01 as a TDateTime
constexpr int64_t kMsPerDay = 86400000;

const char* const kLongMonths[12] = {"janeiro", "fevereiro", "março",    "abril",
                                     "maio",    "junho",     "julho",    "agosto",
                                     "setembro", "outubro",  "novembro", "dezembro"};
const char* const kShortMonths[12] = {"jan", "fev", "mar", "abr", "mai", "jun",
                                      "jul", "ago", "set", "out", "nov", "dez"};
const char* const kLongDays[7] = {"domingo", "segunda-feira", "terça-feira", "quarta-feira",
                                  "quinta-feira", "sexta-feira", "sábado"};
const char* const kShortDays[7] = {"dom", "seg", "ter", "qua", "qui", "sex", "sáb"};

std::string Pad(int value, int width) {
  std::string s = std::to_string(value);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDateTime(const DateParts& p, TDateTime& out) {
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month))
    return false;
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
      p.millisecond < 0 || p.millisecond > 999)
    return false;
  double days = static_cast<double>(DaysFromCivil(p.year, p.month, p.day) + kEpochOffsetDays);
  // The fraction is milliseconds over a day: 1970-01-01 12:00 encodes as 25569 + 0.5 = 25569.5,
  // and 1899-12-29 06:00 as -1 - 0.25 = -1.25.
  double time = (((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond) / kMsPerDay;
  // Before 1899-12-30 the time fraction is added away from zero.
  out = days < 0 ? days - time : days + time;
  return true;
}

TDateTime EncodeDateTime(const DateParts& p) {
  TDateTime out;
  if (!TryEncodeDateTime(p, out)) throw std::invalid_argument("Data ou hora inválida");
  return out;
}

TDateTime EncodeDate(int year, int month, int day) {
  DateParts p;
  p.year = year; p.month = month; p.day = day;
  return EncodeDateTime(p);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    throw std::invalid_argument("Data ou hora inválida");
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMsPerDay;
}

DateParts DecodeDateTime(TDateTime value) {
  // Truncating toward zero and taking the absolute fraction mirrors the away-from-zero encoding,
  // so -1.25 decodes to day -1 at 06:00.
  double whole = std::trunc(value);
  int64_t day = static_cast<int64_t>(whole);
  int64_t rest = std::llround(std::fabs(value - whole) * kMsPerDay);
  // For example 25569.9999999999 rounds to a full day of milliseconds and becomes 1970-01-02
  // 00:00:00.000.
  if (rest >= kMsPerDay) {  // rounding reached the next day
    rest -= kMsPerDay;
    day += value < 0 ? -1 : 1;
  }
  DateParts p;
  CivilFromDays(day - kEpochOffsetDays, p.year, p.month, p.day);
  p.millisecond = static_cast<int>(rest % 1000); rest /= 1000;
  p.second = static_cast<int>(rest % 60); rest /= 60;
  p.minute = static_cast<int>(rest % 60); rest /= 60;
  p.hour = static_cast<int>(rest);
  return p;
}

int DayOfWeek(TDateTime value) {
  int64_t day = static_cast<int64_t>(std::floor(value));
  // 1899-12-30 was a Saturday (7).
  int64_t dow = ((day % 7) + 7 + 6) % 7;  // 0 = Sunday
  return static_cast<int>(dow) + 1;
}

const std::string& LongMonthName(int month) {
  // The names are built into static strings once, so callers get references that stay valid; a
  // month outside 1..12 gets a shared empty string.
  static const std::string names[12] = {kLongMonths[0], kLongMonths[1], kLongMonths[2], kLongMonths[3],
                                        kLongMonths[4], kLongMonths[5], kLongMonths[6], kLongMonths[7],
                                        kLongMonths[8], kLongMonths[9], kLongMonths[10], kLongMonths[11]};
  static const std::string empty;
  return month >= 1 && month <= 12 ? names[month - 1] : empty;
}

const std::string& ShortMonthName(int month) {
  static const std::string names[12] = {kShortMonths[0], kShortMonths[1], kShortMonths[2], kShortMonths[3],
                                        kShortMonths[4], kShortMonths[5], kShortMonths[6], kShortMonths[7],
                                        kShortMonths[8], kShortMonths[9], kShortMonths[10], kShortMonths[11]};
  static const std::string empty;
  return month >= 1 && month <= 12 ? names[month - 1] : empty;
}

std::string FormatDateTime(const std::string& format, TDateTime value) {
  const DateParts p = DecodeDateTime(value);
  std::string out;
  bool last_was_hour = false;
  size_t i = 0;
  // A quoted run is copied without its quotes, up to the end of the format if unclosed. Any other
  // character forms a run with the same letter following it in either case, and the run's length
  // picks the field.
  while (i < format.size()) {
    char c = format[i];
    char lc = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (c == '"' || c == '\'') {
      size_t end = format.find(c, i + 1);
      if (end == std::string::npos) end = format.size();
      out.append(format, i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    size_t n = 1;
    while (i + n < format.size() &&
           (format[i + n] == c || (format[i + n] >= 'A' && format[i + n] <= 'Z' && format[i + n] + 32 == lc) ||
            (format[i + n] >= 'a' && format[i + n] <= 'z' && format[i + n] == lc)))
      ++n;
    switch (lc) {
      case 'd':
        if (n <= 2) out += Pad(p.day, static_cast<int>(n));
        else if (n == 3) out += kShortDays[DayOfWeek(value) - 1];
        else out += kLongDays[DayOfWeek(value) - 1];
        break;
      case 'm':
        // After an hour token, m or mm means minutes rather than month, and spaces, colons and
        // dots between keep that reading; at 25569.5 "hh:mm" prints 12:00 while "yyyymmdd" prints
        // 19700101.
        if (last_was_hour && n <= 2) {
          out += Pad(p.minute, static_cast<int>(n));
        } else if (n <= 2) {
          out += Pad(p.month, static_cast<int>(n));
        } else if (n == 3) {
          out += ShortMonthName(p.month);
        } else {
          out += LongMonthName(p.month);
        }
        break;
      case 'y':
        // One or two y give the two-digit year; three or more give the year padded to four digits.
        if (n <= 2) out += Pad(p.year % 100, 2);
        else out += Pad(p.year, 4);
        break;
      case 'h': out += Pad(p.hour, n >= 2 ? 2 : 1); break;
      case 'n': out += Pad(p.minute, n >= 2 ? 2 : 1); break;
      case 's': out += Pad(p.second, n >= 2 ? 2 : 1); break;
      case 'z': out += Pad(p.millisecond, n >= 3 ? 3 : 1); break;
      default: out.append(n, c); break;
    }
    if (lc == 'h') last_was_hour = true;
    else if (lc != ' ' && lc != ':' && lc != '.' ) last_was_hour = false;
    i += n;
  }
  return out;
}

TDateTime UnixToLocal(int64_t unix_seconds, int milliseconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  DateParts p;
  p.year = tmv.tm_year + 1900; p.month = tmv.tm_mon + 1; p.day = tmv.tm_mday;
  // A leap second reported as 60 is held at 59, since encoding refuses 60.
  p.hour = tmv.tm_hour; p.minute = tmv.tm_min; p.second = tmv.tm_sec > 59 ? 59 : tmv.tm_sec;
  p.millisecond = milliseconds;
  return EncodeDateTime(p);
}

int64_t LocalToUnix(TDateTime local) {
  DateParts p = DecodeDateTime(local);
  struct tm tmv {};
  tmv.tm_year = p.year - 1900; tmv.tm_mon = p.month - 1; tmv.tm_mday = p.day;
  tmv.tm_hour = p.hour; tmv.tm_min = p.minute; tmv.tm_sec = p.second;
  // -1 lets mktime decide whether daylight saving applies to that local time.
  tmv.tm_isdst = -1;
  // mktime reloads the time zone at every call under a lock of the C
  // library that the thread sanitizer cannot see; a lock of our own keeps
  // the calls of several threads apart.
  static std::mutex mktime_mu;
  std::lock_guard<std::mutex> lock(mktime_mu);
  return static_cast<int64_t>(mktime(&tmv));
}

int64_t UtcOffsetSeconds(TDateTime local) {
  time_t t = static_cast<time_t>(LocalToUnix(local));
  struct tm tmv {};
  localtime_r(&t, &tmv);
  // tm_gmtoff is the offset east of UTC in effect at the moment that local time maps to.
  return tmv.tm_gmtoff;
}

}  // namespace lumora
