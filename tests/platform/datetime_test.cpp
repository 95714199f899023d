/*
 * Tests the serial date type, whose whole part counts days from 30/12/1899 and whose fraction is
 * the time of day, through encoding, decoding, Brazilian Portuguese formatting, local time zone
 * conversion and the swappable clock.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/clock.h"

namespace lumora {
namespace {

TEST(DateTimeTest, EncodeDecodeRoundTrip) {
  struct Case { int y, mo, d, h, mi, s, ms; double serial; };
  // 01/01/1900 is 2.0 because day 0 is 30/12/1899; the last row checks that 999 ms survive the
  // round trip through the fraction.
  const Case cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1900, 1, 1, 0, 0, 0, 0, 2.0},
      {2025, 11, 26, 15, 48, 41, 0, 45987.0 + (15 * 3600 + 48 * 60 + 41) / 86400.0},
      {2024, 2, 29, 23, 59, 59, 999, 45351.0 + 86399.999 / 86400.0},
  };
  for (const auto& c : cases) {
    DateParts p{c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms};
    TDateTime v = EncodeDateTime(p);
    EXPECT_NEAR(v, c.serial, 1e-9) << c.y << "-" << c.mo << "-" << c.d;
    DateParts back = DecodeDateTime(v);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.mo);
    EXPECT_EQ(back.day, c.d);
    EXPECT_EQ(back.hour, c.h);
    EXPECT_EQ(back.minute, c.mi);
    EXPECT_EQ(back.second, c.s);
    EXPECT_EQ(back.millisecond, c.ms);
  }
}

TEST(DateTimeTest, InvalidPartsAreRefused) {
  TDateTime out;
  // 2025 is not a leap year, so 29/02 is refused, while 2000 is, being divisible by 400;
  // TryEncodeDateTime returns false where EncodeDate throws.
  EXPECT_FALSE(TryEncodeDateTime({2025, 2, 29, 0, 0, 0, 0}, out));
  EXPECT_FALSE(TryEncodeDateTime({2025, 13, 1, 0, 0, 0, 0}, out));
  EXPECT_FALSE(TryEncodeDateTime({2025, 1, 1, 24, 0, 0, 0}, out));
  EXPECT_TRUE(TryEncodeDateTime({2000, 2, 29, 0, 0, 0, 0}, out));
  EXPECT_THROW(EncodeDate(2023, 2, 29), std::invalid_argument);
}

TEST(DateTimeTest, FormatsInBrazilianPortuguese) {
  TDateTime t = EncodeDateTime({2025, 11, 26, 15, 48, 41, 7});
  struct Case { const char* format; const char* expected; };
  // "mm" right after "hh" means minutes, as "hh:mm" shows; "zzz" is zero-padded milliseconds,
  // quoted text is copied as is and a single "d" is not padded.
  const Case cases[] = {
      {"dd/mm/yyyy hh:nn:ss", "26/11/2025 15:48:41"},
      {"dd/mm hh:nn:ss:zzz", "26/11 15:48:41:007"},
      {"mmmmm-yyyy", "novembro-2025"},
      {"mmmm", "novembro"},
      {"mm-yyyy", "11-2025"},
      {"dd-mm-yyyy", "26-11-2025"},
      {"hh:mm", "15:48"},
      {"ddmmyy", "261125"},
      {"yyyymmddhhnnss", "20251126154841"},
      {"dddd", "quarta-feira"},
      {"'Dia' d", "Dia 26"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, t), c.expected) << c.format;
  EXPECT_EQ(FormatDateTime("mmmm", EncodeDate(2025, 3, 1)), "março");
}

TEST(DateTimeTest, LocalTimeZoneOffset) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  // Manaus is four hours behind UTC on this date; TZ is saved and restored at the end so later
  // tests see their own zone.
  setenv("TZ", "America/Manaus", 1);
  tzset();
  TDateTime local = EncodeDateTime({2025, 11, 26, 11, 48, 41, 250});
  EXPECT_EQ(UtcOffsetSeconds(local), -4 * 3600);
  // 11:48:41 local is 15:48:41 UTC on serial 45987, which is 20418 days after 1970-01-01: 20418 *
  // 86400 + 56921 = 1764172121, with the 250 ms dropped.
  EXPECT_EQ(LocalToUnix(local), 1764172121);
  DateParts back = DecodeDateTime(UnixToLocal(1764172121, 250));
  EXPECT_EQ(back.hour, 11);
  EXPECT_EQ(back.millisecond, 250);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(ClockTest, ManualClockMovesWallAndMonotonicTime) {
  ManualClock manual(EncodeDateTime({2025, 11, 26, 23, 59, 59, 900}));
  ScopedClock scope(&manual);
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss:zzz", Clock::Get().Now()), "26/11/2025 23:59:59:900");
  int64_t m0 = Clock::Get().MonotonicMs();
  manual.AdvanceMs(200);
  // 900 ms plus 200 crosses midnight, so the date rolls over to 27/11 at 00:00:00:100.
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn:ss:zzz", Clock::Get().Now()), "27/11/2025 00:00:00:100");
  EXPECT_EQ(Clock::Get().MonotonicMs() - m0, 200);
}

TEST(ClockTest, SystemClockIsRestoredAfterScope) {
  {
    ManualClock manual(EncodeDate(2000, 1, 1));
    ScopedClock scope(&manual);
    EXPECT_EQ(DecodeDateTime(Clock::Get().Now()).year, 2000);
  }
  EXPECT_GE(DecodeDateTime(Clock::Get().Now()).year, 2025);
}

}  // namespace
}  // namespace lumora
