#pragma once
// TDateTime: days since 1899-12-30 with the time of day as the fraction, the
// date type of the TEF component and of every formatted date the service writes.
// FormatDateTime is the one date formatter of the project (Brazilian locale:
// "/" date separator, ":" time separator, Portuguese month names).
// Pure functions; thread-safe.
#include <cstdint>
#include <string>

namespace lumora {

using TDateTime = double;

struct DateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Throws std::invalid_argument for an impossible date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(const DateParts& p);
// False when the parts do not form a valid date/time.
bool TryEncodeDateTime(const DateParts& p, TDateTime& out);
DateParts DecodeDateTime(TDateTime value);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
int DayOfWeek(TDateTime value);  // 1 = Sunday ... 7 = Saturday

// Full month names of the system locale (Brazilian Portuguese), 1-based.
const std::string& LongMonthName(int month);  // "janeiro" ... "dezembro"
const std::string& ShortMonthName(int month); // "jan" ... "dez"

// Formats with the usual specifiers: d dd ddd dddd m mm mmm mmmm(m) yy yyyy
// h hh n nn s ss z zzz, "/" and ":" (locale separators), text between quotes
// copied as it stands. "mm" right after an hour specifier means minutes.
std::string FormatDateTime(const std::string& format, TDateTime value);

// Seconds since the Unix epoch (UTC) <-> local TDateTime through the process
// time zone (TZ); the UTC offset of a local moment in seconds.
TDateTime UnixToLocal(int64_t unix_seconds, int milliseconds = 0);
int64_t LocalToUnix(TDateTime local);
int64_t UtcOffsetSeconds(TDateTime local);

}  // namespace lumora
