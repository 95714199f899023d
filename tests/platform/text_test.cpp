// Code page, locale numbers, GUIDs and text helpers.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/codepage.h"
#include "platform/guid.h"
#include "platform/numbers.h"
#include "platform/strings.h"

namespace lumora {
namespace {

TEST(CodePageTest, Utf8ToWindows1252AndBack) {
  struct Case { std::string utf8; std::string ansi; };
  const Case cases[] = {
      {"Transação", "Transa\xE7\xE3o"},
      {"€ 10", "\x80 10"},
      {"“aspas”", "\x93" "aspas" "\x94"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.utf8;
  }
  EXPECT_EQ(Utf8ToAnsi("日本"), "??");
  EXPECT_EQ(Utf8ToAnsi("a\xC3"), "a?");          // truncated sequence
  EXPECT_EQ(Utf8ToAnsi("\xED\xA0\x80"), "???");  // encoded surrogate
  EXPECT_EQ(AnsiToUtf8("\x81"), "\xC2\x81");
  EXPECT_TRUE(IsValidUtf8("ação"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));  // overlong "/"
}

// Long ASCII runs are checked in blocks: a sequence anywhere around a block's
// edge, or cut by the end of the text, is judged as it is on its own.
TEST(TextTest, Utf8CheckAtEveryPositionOfALongText) {
  const struct {
    const char* piece;
    bool valid;
  } cases[] = {{"\xC3\xA7", true}, {"\xF0\x9F\x98\x80", true}, {"\xC0\xAF", false},
               {"\xED\xA0\x80", false}, {"\x80", false}, {"\xFF", false}};
  for (const auto& c : cases) {
    for (size_t at = 0; at <= 24; ++at) {
      std::string text = std::string(at, 'a') + c.piece + std::string(24 - at % 9, 'b');
      EXPECT_EQ(IsValidUtf8(text), c.valid) << "at " << at << ": " << text;
    }
    for (size_t at = 0; at <= 17; ++at) {
      EXPECT_FALSE(IsValidUtf8(std::string(at, 'a') + std::string(c.piece).substr(0, 1) + "\xC3"))
          << "cut sequence after " << at;
    }
  }
  EXPECT_TRUE(IsValidUtf8(std::string(1000, 'z')));
  EXPECT_TRUE(IsValidUtf8(""));
}

TEST(NumbersTest, FormatsWithDecimalComma) {
  EXPECT_EQ(FloatToStr(189.23), "189,23");
  EXPECT_EQ(FloatToStr(10.0), "10");
  EXPECT_EQ(FloatToStr(-0.5), "-0,5");
  EXPECT_EQ(FloatToStr(0.1 + 0.2), "0,3");
  EXPECT_EQ(FloatToStr(1e20), "1E20");
  EXPECT_EQ(FormatFixed(1234.5, 2), "1234,50");
  EXPECT_EQ(FormatNumber(1234567.891, 2), "1.234.567,89");
  EXPECT_EQ(FormatNumber(-999.5, 0), "-1.000");
}

TEST(NumbersTest, ParsesIntegersAndDecimals) {
  EXPECT_EQ(ParseInt(" 42 "), 42);
  EXPECT_EQ(ParseInt("-7"), -7);
  EXPECT_FALSE(ParseInt("4 2"));
  EXPECT_FALSE(ParseInt(""));
  EXPECT_FALSE(ParseInt("99999999999999999999"));
  EXPECT_EQ(StrToIntDef("3000000000", -1), -1);
  EXPECT_EQ(ParseFloat("189,23"), 189.23);
  EXPECT_EQ(ParseFloat("189.23"), 189.23);
  EXPECT_FALSE(ParseFloat("1.000,5"));
  EXPECT_FALSE(ParseFloat("abc"));
}

TEST(GuidTest, Version4UpperCaseAndUnique) {
  std::set<std::string> seen;
  const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  for (int i = 0; i < 100; ++i) {
    auto g = NewGuid();
    ASSERT_TRUE(g);
    std::string s = GuidToString(*g);
    EXPECT_TRUE(std::regex_match(s, form)) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(StringsTest, TrimAndCase) {
  EXPECT_EQ(Trim(" \t\r\nabc \x01"), "abc");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_TRUE(SameText("Sitef", "SITEF"));
  EXPECT_FALSE(SameText("sitef", "sitefx"));
  EXPECT_EQ(UpperCase("ação"), "AçãO");
  EXPECT_EQ(Split("a;;b", ';'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(StringReplaceAll("a/b/c", "/", "\\/"), "a\\/b\\/c");
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

// Client text in a log line: it can neither end the line nor look like a
// backslash escape the service wrote itself.
TEST(EscapeLogTextTest, ControlBytesAndBackslashesAreEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"v3.1 ação", "v3.1 ação"},
      {"a\r\n[26/11/2025 15:48:41] O serviço foi parado.", "a\\x0D\\x0A[26/11/2025 15:48:41] O serviço foi parado."},
      {std::string("x\0y", 3), "x\\x00y"},
      {"tab\there\x7F", "tab\\x09here\\x7F"},
      {"c:\\x0A", "c:\\\\x0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeLogText(c.in), c.out) << c.in;
}

// A client decides how long its text is, not how long the log line is: past
// 200 characters (not bytes) it is cut, and the line says how long it was.
TEST(EscapeLogTextTest, LongTextIsCutAtTwoHundredCharacters) {
  const std::string a200(200, 'a');
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA7";  // "ç", two bytes each
  struct Case {
    std::string in, out;
  } cases[] = {
      {a200, a200},
      {a200 + "b", a200 + "... (cortado: 201 caracteres)"},
      {std::string(64 * 1024, 'x'), std::string(200, 'x') + "... (cortado: 65536 caracteres)"},
      {accents, accents.substr(0, 400) + "... (cortado: 300 caracteres)"},
      {std::string(300, '\n'), [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\\x0A";
         return s + "... (cortado: 300 caracteres)";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeLogText(c.in), c.out) << c.in.size();
}

// The mark of a line of a connection without a session travels with the
// text and is taken off once.
TEST(SessionlessLogLineTest, MarkIsTakenOffOnce) {
  std::string line = SessionlessLogLine("Conexão recusada");
  EXPECT_TRUE(TakeSessionlessMark(line));
  EXPECT_EQ(line, "Conexão recusada");
  EXPECT_FALSE(TakeSessionlessMark(line));
  std::string escaped = EscapeLogText(SessionlessLogLine("x"));
  EXPECT_FALSE(TakeSessionlessMark(escaped)) << "client text cannot carry the mark";
}

}  // namespace
}  // namespace lumora
