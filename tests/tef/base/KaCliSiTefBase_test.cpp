/*
 * Checks the fixed-point Currency type and TKaCliSiTefInformacao's conversions in both directions,
 * driven by tables of cases. Currency holds ten-thousandths and is tested for two rounding rules,
 * conversion from double and formatting. The information value is read and written as integer-cent
 * text, integers, dates and times, and bad or out-of-range input maps to 0 or an empty string. The
 * date tests fix the clock through ScopedClock, because one format has no year.
 */
#include "tef/base/KaCliSiTefBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/clock.h"

namespace lumora {
namespace {

// Raw values are ten-thousandths. For 12350 (1.2350), half-away rounding gives 124 cents, and R2
// rounds the tie to the even 1.24. For 12250, half-away gives 123, while R2 goes to the even 1.22.
TEST(Currency, RoundingRules) {
  struct Case {
    int64_t raw;
    int64_t cents_half_away;
    int64_t r2_raw;
  } cases[] = {
      {12345, 123, 12300},    // 1.2345
      {12350, 124, 12400},    // 1.2350: half away up; R2 to even 1.24
      {12250, 123, 12200},    // 1.2250: half away 1.23; R2 to even 1.22
      {-12350, -124, -12400}, // negative halves
      {-12250, -123, -12200},
      {50, 1, 0},             // 0.0050: R2 gives 0.00
      {150, 2, 200},          // 0.0150: R2 gives 0.02
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    Currency v = Currency::FromRaw(c.raw);
    EXPECT_EQ(v.CentsHalfAwayFromZero(), c.cents_half_away) << c.raw;
    EXPECT_EQ(R2(v).Raw(), c.r2_raw) << c.raw;
  }
}

TEST(Currency, FromDoubleIsExactToTheTenThousandth) {
  EXPECT_EQ(Currency::FromDouble(189.23).Raw(), 1892300);
  EXPECT_EQ(Currency::FromDouble(1.005).Raw(), 10050);
  // -0.00005 is half a ten-thousandth and becomes raw -1. NaN reads as 0, and a value beyond the
  // int64 range is clamped to its maximum.
  EXPECT_EQ(Currency::FromDouble(-0.00005).Raw(), -1);
  EXPECT_EQ(Currency::FromDouble(std::nan("")).Raw(), 0);
  EXPECT_EQ(Currency::FromDouble(1e300).Raw(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(FormatCurrency(Currency::FromDouble(1234.5)), "1234,50");
  // Formatting uses a decimal comma and rounds to cents. -0.004 rounds to zero and prints without
  // a sign, while -10.005 rounds away from zero to "-10,01".
  EXPECT_EQ(FormatCurrency(Currency::FromDouble(-0.004)), "0,00");
  EXPECT_EQ(FormatCurrency(Currency::FromDouble(-10.005)), "-10,01");
}

TEST(Informacao, AsFloatReadsWholeCents) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {{"1,23", 1.23}, {"123", 1.23},   {"1.23", 1.23}, {"1.234,56", 1234.56}, {"abc", 0},
               {"", 0},        {" 0500 ", 5.0}, {"-005", -0.05}, {"12a", 0}};
  for (const auto& c : cases) {
    TKaCliSiTefInformacao i(c.text);
    EXPECT_DOUBLE_EQ(i.AsFloat(), c.value) << c.text;
  }
}

TEST(Informacao, AsFloatWritesPaddedCentsHalfAwayFromZero) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0.05, "005"}, {1, "100"}, {123.45, "12345"}, {0, ""}, {1.005, "101"}, {-0.05, "-005"},
               {12.345, "1235"}};
  for (const auto& c : cases) {
    TKaCliSiTefInformacao i;
    i.SetAsFloat(c.value);
    EXPECT_EQ(i.AsString(), c.text) << c.value;
  }
  TKaCliSiTefInformacao i;
  i.SetAsCurrency(Currency::FromRaw(1892300));
  EXPECT_EQ(i.AsString(), "18923");
  EXPECT_EQ(i.AsCurrency().Raw(), 1892300);
}

TEST(Informacao, AsInteger) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{" 42 ", 42}, {"-7", -7}, {"x1", 0}, {"", 0}, {"99999999999", 0}, {"4.2", 0}};
  for (const auto& c : cases) EXPECT_EQ(TKaCliSiTefInformacao(c.text).AsInteger(), c.value) << c.text;
  TKaCliSiTefInformacao i("5");
  i.SetAsInteger(0);
  EXPECT_EQ(i.AsString(), "");
  i.SetAsInteger(-12);
  EXPECT_EQ(i.AsString(), "-12");
}

TEST(Informacao, DatesAndTimesRead) {
  // The clock is fixed to 2024 because "2611154841" has no year. AsTimeStamp takes the current
  // year, so it decodes to 26 November 2024.
  ManualClock clock(EncodeDateTime({2024, 3, 1, 10, 0, 0, 0}));
  ScopedClock scoped(&clock);
  struct Case {
    const char* text;
    TDateTime (TKaCliSiTefInformacao::*get)() const;
    TDateTime expected;
  } cases[] = {
      {"26/11/2025", &TKaCliSiTefInformacao::AsDate, EncodeDate(2025, 11, 26)},
      {"2611", &TKaCliSiTefInformacao::AsDate, 0},
      {"31022025", &TKaCliSiTefInformacao::AsDate, 0},
      {"", &TKaCliSiTefInformacao::AsDate, 0},
      {"154841", &TKaCliSiTefInformacao::AsTime, EncodeTime(15, 48, 41, 0)},
      {"256000", &TKaCliSiTefInformacao::AsTime, 0},
      {"2611154841", &TKaCliSiTefInformacao::AsTimeStamp, EncodeDateTime({2024, 11, 26, 15, 48, 41, 0})},
      {"3002101010", &TKaCliSiTefInformacao::AsTimeStamp, 0},
      {"20251126154841", &TKaCliSiTefInformacao::AsTimeStampSQL, EncodeDateTime({2025, 11, 26, 15, 48, 41, 0})},
      {"2025112615", &TKaCliSiTefInformacao::AsTimeStampSQL, 0},
  };
  for (const auto& c : cases) {
    TKaCliSiTefInformacao i(c.text);
    EXPECT_NEAR((i.*c.get)(), c.expected, 1e-9) << c.text;
  }
}

TEST(Informacao, DatesAndTimesWrite) {
  const TDateTime v = EncodeDateTime({2025, 11, 26, 15, 48, 41, 0});
  TKaCliSiTefInformacao i;
  i.SetAsDate(v);
  EXPECT_EQ(i.AsString(), "26112025");
  i.SetAsTime(v);
  EXPECT_EQ(i.AsString(), "154841");
  i.SetAsTimeStamp(v);
  EXPECT_EQ(i.AsString(), "2611154841");
  i.SetAsTimeStampSQL(v);
  EXPECT_EQ(i.AsString(), "20251126154841");
  // Zero, NaN and a day count far outside the calendar all write an empty string, replacing the
  // "x" set before each call.
  for (TDateTime bad : {0.0, std::nan(""), 1e12}) {
    i.SetAsString("x");
    i.SetAsDate(bad);
    EXPECT_EQ(i.AsString(), "");
    i.SetAsTimeStampSQL(bad);
    EXPECT_EQ(i.AsString(), "");
  }
}

}  // namespace
}  // namespace lumora
