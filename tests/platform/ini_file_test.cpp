/*
 * Tests TIniFile on a file in a temporary folder: a missing or unreadable file reads as empty,
 * section and key names match regardless of case, values are trimmed and unquoted, the file is
 * read again on each call, and writes rewrite it with CRLF lines, keeping comments and other
 * lines.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lumora {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // dir_ is declared first, so it already exists when path_ is built from it.
  std::string path_ = dir_.path() + "settings.ini";
};

TEST_F(IniFileTest, MissingFileReadsAsEmptyAndFirstWriteCreatesIt) {
  TIniFile ini(path_);
  EXPECT_EQ(ini.ReadString("sitef", "printer", "def"), "def");
  EXPECT_EQ(ini.ReadInteger("sitef", "server_port", 7), 7);
  EXPECT_FALSE(ini.SectionExists("sitef"));
  ini.WriteString("sitef", "printer", "PDF");
  EXPECT_EQ(test::ReadFile(path_), "[sitef]\r\nprinter=PDF\r\n");
}

TEST_F(IniFileTest, NamesAreCaseInsensitiveAndValuesTrimmed) {
  test::WriteFile(path_, "; comment\n[SiTef]\nSERVER_PORT = 8443 \nPrinter=\"HP Laser\"\n");
  TIniFile ini(path_);
  EXPECT_EQ(ini.ReadInteger("sitef", "server_port", 0), 8443);
  EXPECT_EQ(ini.ReadString("SITEF", "printer", ""), "HP Laser");
  EXPECT_TRUE(ini.ValueExists("sitef", "Server_Port"));
}

TEST_F(IniFileTest, ChangeOnDiskIsSeenAtNextRead) {
  TIniFile ini(path_);
  test::WriteFile(path_, "[sitef]\nserver_port=1\n");
  EXPECT_EQ(ini.ReadInteger("sitef", "server_port", 0), 1);
  test::WriteFile(path_, "[sitef]\nserver_port=2\n");
  EXPECT_EQ(ini.ReadInteger("sitef", "server_port", 0), 2);
}

TEST_F(IniFileTest, IntegerAndBooleanParsing) {
  struct Case { const char* text; int as_int; bool as_bool; };
  // Only text that is wholly a number within int range reads as an integer, otherwise the default
  // 99; booleans are false for "0" and "FALSE" and true in every other case here.
  const Case cases[] = {
      {"12", 12, true}, {"-5", -5, true}, {"0", 0, false}, {"abc", 99, true},
      {"", 99, true},   {"true", 99, true}, {"FALSE", 99, false}, {"1x", 99, true},
      {"99999999999", 99, true},
  };
  TIniFile ini(path_);
  for (const auto& c : cases) {
    ini.WriteString("s", "k", c.text);
    EXPECT_EQ(ini.ReadInteger("s", "k", 99), c.as_int) << c.text;
    EXPECT_EQ(ini.ReadBool("s", "k", true), c.as_bool) << c.text;
  }
  ini.WriteBool("s", "flag", false);
  EXPECT_EQ(ini.ReadString("s", "flag", ""), "0");
}

TEST_F(IniFileTest, WriteKeepsEveryOtherLine) {
  test::WriteFile(path_, "; keep me\r\n[a]\r\nx=1\r\n; inner\r\ny=2\r\n\r\n[b]\r\nz=3\r\n");
  TIniFile ini(path_);
  // An existing key keeps its own spelling, a new key goes after the section's last key and before
  // the blank line, and a new section is appended after a blank line.
  ini.WriteString("A", "Y", "20");
  ini.WriteString("a", "new", "n");
  ini.WriteString("c", "w", "4");
  EXPECT_EQ(test::ReadFile(path_),
            "; keep me\r\n[a]\r\nx=1\r\n; inner\r\ny=20\r\nnew=n\r\n\r\n[b]\r\nz=3\r\n\r\n[c]\r\nw=4\r\n");
  ini.DeleteKey("a", "x");
  ini.EraseSection("b");
  EXPECT_EQ(ini.ReadSection("a"), (std::vector<std::string>{"y", "new"}));
  EXPECT_FALSE(ini.SectionExists("b"));
  EXPECT_EQ(ini.ReadString("c", "w", ""), "4");
}

TEST_F(IniFileTest, UnreadableFileBehavesAsEmpty) {
  // A folder where the file should be cannot be read (nor written).
  test::TempDir other;
  TIniFile ini(other.path());
  EXPECT_EQ(ini.ReadInteger("sitef", "server_port", 443), 443);
  EXPECT_THROW(ini.WriteString("sitef", "k", "v"), std::runtime_error);
}

}  // namespace
}  // namespace lumora
