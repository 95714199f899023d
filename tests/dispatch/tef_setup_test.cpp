// Pieces of the TEF set-up of a session start: terminal number, digits of a
// CNPJ, the control folder's dated name.
#include <gtest/gtest.h>

#include "dispatch/tef_setup.h"
#include "platform/paths.h"

namespace lumora {
namespace {

// The terminal number is "AG", then the section and then the pdv. The section is left-padded with
// zeros to four characters or cut to its first four ("123456" gives "1234"). The pdv is treated
// the same way at two ("345" gives "34"). Both are counted in characters, not bytes, so "çãé"
// becomes "0çãé". The four-byte character in the last case is expected back as '?'.
TEST(TefSetup, TerminalNumber) {
  struct Case {
    const char* section;
    const char* pdv;
    const char* expected;
  } cases[] = {
      {"1009", "0", "AG100900"},   {"7", "12", "AG000712"},     {"123456", "345", "AG123434"},
      {"12", "5", "AG001205"},     {"", "0", "AG000000"},       {"ABCD", "99", "AGABCD99"},
      {"1", "-5", "AG0001-5"},     {"çãé", "0", "AG0çãé00"},    {"1234\xE2\x82\xAC", "7", "AG123407"},
      {"\xF0\x9F\x98\x80", "1", "AG000?01"},
  };
  // Streaming the section and pdv after the check names the failing case in the output.
  for (const Case& c : cases)
    EXPECT_EQ(TerminalNumber(c.section, c.pdv), c.expected) << c.section << " / " << c.pdv;
}

// Only the ASCII digits are kept, in their order. A text with none gives the empty string.
TEST(TefSetup, OnlyDigits) {
  EXPECT_EQ(OnlyDigits("12.345.678/0001-90"), "12345678000190");
  EXPECT_EQ(OnlyDigits(" a1b2 ç3 "), "123");
  EXPECT_EQ(OnlyDigits("abc"), "");
}

// The control folder sits under CliSiTef in the executable folder set here.
TEST(TefSetup, ControlFolderAndItsDatedName) {
  // The trailing slash is part of the folder, so the paths below join it with no separator of
  // their own.
  SetExeDirForTesting("/opt/lumora-tef/");
  EXPECT_EQ(ControlFolderPath(), "/opt/lumora-tef/CliSiTef/NaoExcluirControleCliSiTef");
  DateParts p;
  // With 999 milliseconds the seconds stay 41, so the stamp is cut to whole seconds, not rounded.
  p.year = 2025, p.month = 11, p.day = 26, p.hour = 15, p.minute = 48, p.second = 41, p.millisecond = 999;
  EXPECT_EQ(DatedControlFolderPath(EncodeDateTime(p)),
            "/opt/lumora-tef/CliSiTef/NaoExcluirControleCliSiTef-26112025154841");
  // Single-digit parts are zero-padded to two, giving day, month, year, hour, minute, second: 02
  // 01 2025 03 04 05.
  p.month = 1, p.day = 2, p.hour = 3, p.minute = 4, p.second = 5;
  EXPECT_EQ(DatedControlFolderPath(EncodeDateTime(p)),
            "/opt/lumora-tef/CliSiTef/NaoExcluirControleCliSiTef-02012025030405");
  // Clears the executable folder so later tests do not inherit it.
  SetExeDirForTesting("");
}

}  // namespace
}  // namespace lumora
