// The settings table and its list reading.
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "support/test_support.h"

namespace lumora {
namespace {

// Commas, spaces and tabs all separate items, and empty items are dropped wherever they fall, so
// ",,x,," gives only "x" and "" gives no items at all.
TEST(Settings, ListsSplitOnCommasAndBlanks) {
  struct Case {
    const char* value;
    std::vector<std::string> items;
  } cases[] = {
      {"", {}},
      {"127.0.0.1,::1", {"127.0.0.1", "::1"}},
      {" https://a:1 , https://b:2\t", {"https://a:1", "https://b:2"}},
      {",,x,,", {"x"}},
  };
  // The raw value is streamed after each assertion so a failure names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(SplitSettingList(c.value), c.items) << c.value;
}

TEST(Settings, AbsentListTakesTheTableDefault) {
  // Nothing is written to s.ini before the first reads, so each read finds no line and falls back
  // to the table's default: two loopback addresses for listen_address, and nothing for
  // allowed_origins.
  test::TempDir dir;
  TIniFile ini(dir.path() + "s.ini");
  EXPECT_EQ(ReadSettingList(ini, "listen_address"), (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_TRUE(ReadSettingList(ini, "allowed_origins").empty());
  // The key is written as "Listen_Address" and still overrides the default, so lookups in section
  // "sitef" ignore key case.
  ini.WriteString("sitef", "Listen_Address", "0.0.0.0");
  EXPECT_EQ(ReadSettingList(ini, "listen_address"), (std::vector<std::string>{"0.0.0.0"}));
  // A name missing from the table throws std::out_of_range rather than yielding an empty
  // definition.
  EXPECT_THROW(SettingDef("no_such_setting"), std::out_of_range);
}

TEST(Settings, TypedReadsKeepTheTableDefaultForBadValues) {
  test::TempDir dir;
  TIniFile ini(dir.path() + "s.ini");
  // All cases share one file and run in order; a null value deletes the key, so that read sees no
  // line and must return the default.
  struct Case {
    const char* name;
    const char* value;  // nullptr: no line
    int64_t expected;
  } ints[] = {
      {"max_connections", nullptr, 512}, {"max_connections", "40", 40},   {"max_connections", "0", 512},
      {"max_connections", "10001", 512}, {"max_connections", "4x", 512},  {"server_port", "-5", -5},
      {"token_key_min_bytes", "0", 0},   {"log_retention_days", " 90 ", 90},
  };
  // max_connections defaults to 512, keeps 40, and falls back to 512 for 0, 10001 and "4x", so
  // both the parse and a range check can reject a value. " 90 " is trimmed to 90. server_port
  // keeps -5 and token_key_min_bytes keeps 0, so each setting has its own bounds.
  for (const Case& c : ints) {
    if (c.value) ini.WriteString("sitef", c.name, c.value);
    else ini.DeleteKey("sitef", c.name);
    EXPECT_EQ(ReadSettingInt(ini, c.name), c.expected) << c.name << "=" << (c.value ? c.value : "(none)");
  }
  struct BoolCase {
    const char* name;
    const char* value;
    bool expected;
  } bools[] = {
      {"sales_api_verify_tls", nullptr, true}, {"sales_api_verify_tls", "0", false},
      {"sales_api_verify_tls", "false", false}, {"sales_api_verify_tls", "no", true},
      {"qrcode_on_pinpad", nullptr, false},     {"qrcode_on_pinpad", "1", true},
  };
  // sales_api_verify_tls defaults to true and is turned off by "0" or "false", while "no" leaves
  // it true. qrcode_on_pinpad defaults to false and "1" turns it on.
  for (const BoolCase& c : bools) {
    if (c.value) ini.WriteString("sitef", c.name, c.value);
    else ini.DeleteKey("sitef", c.name);
    EXPECT_EQ(ReadSettingBool(ini, c.name), c.expected) << c.name << "=" << (c.value ? c.value : "(none)");
  }
  // Neither string was ever written, so both reads return their table defaults.
  EXPECT_EQ(ReadSettingString(ini, "tls_gateway_host"), "localhost");
  EXPECT_EQ(ReadSettingString(ini, "tef_library"), "dll/CliSiTef32I.dll");
  // A setting read as another type is a fault of the code, not of the file.
  EXPECT_THROW(ReadSettingBool(ini, "max_connections"), std::logic_error);
  EXPECT_THROW(ReadSettingInt(ini, "printer"), std::logic_error);
  EXPECT_THROW(ReadSettingString(ini, "allowed_origins"), std::logic_error);
}

TEST(Settings, AllowedOriginsOfAFileWrittenBeforeTheSettingAdmitEveryOrigin) {
  test::TempDir dir;
  TIniFile ini(dir.path() + "s.ini");
  // legacy starts out true so the next check proves the call clears it rather than leaving it as
  // it was.
  bool legacy = true;
  // No file at all: the table's default (loopback pages only).
  EXPECT_TRUE(ReadAllowedOrigins(ini, &legacy).empty());
  EXPECT_FALSE(legacy);
  // Once the file has other keys but no allowed_origins line, it counts as written before the
  // setting existed: the reader returns "*" and sets legacy.
  ini.WriteString("sitef", "printer", "fila");
  EXPECT_EQ(ReadAllowedOrigins(ini, &legacy), (std::vector<std::string>{"*"}));
  EXPECT_TRUE(legacy);
  // An explicit empty line counts as set: it gives no origins and clears legacy.
  ini.WriteString("sitef", "allowed_origins", "");
  EXPECT_TRUE(ReadAllowedOrigins(ini, &legacy).empty());
  EXPECT_FALSE(legacy);
  // One "*" among other origins is enough for EveryOriginAdmitted; a list of specific origins
  // alone returns false.
  ini.WriteString("sitef", "allowed_origins", "https://a:1 *");
  EXPECT_TRUE(EveryOriginAdmitted(ReadAllowedOrigins(ini)));
  ini.WriteString("sitef", "allowed_origins", "https://a:1");
  EXPECT_FALSE(EveryOriginAdmitted(ReadAllowedOrigins(ini)));
}

// The README's settings table and the settings table list the same names,
// each with its default first in the default column and the same "read"
// column. A row may name several settings (`a`, `b`).
TEST(Settings, ReadmeTableMatchesTheSettingsTable) {
  const std::string readme = test::ReadFile(test::SourceDir() + "README.md");
  const std::string header = "| key | default | read | meaning |";
  size_t at = readme.find(header);
  ASSERT_NE(at, std::string::npos);
  // The inner find reaches the end of the header line and the outer one the end of the rule below
  // it; adding 1 leaves at on the first data row.
  at = readme.find('\n', readme.find('\n', at) + 1) + 1;  // past the header and its rule
  std::set<std::string> in_readme;
  // Rows are read while each one starts with "| "; the first line that does not ends the table.
  while (at < readme.size() && readme.compare(at, 2, "| ") == 0) {
    const std::string row = readme.substr(at, readme.find('\n', at) - at);
    at += row.size() + 1;
    std::vector<std::string> cells;
    // Cells are split on " | " from offset 2. The last cell ends in " |" with no space after it,
    // so it is never pushed, and a four-column row yields three cells: key, default and read.
    for (size_t from = 2, bar; (bar = row.find(" | ", from)) != std::string::npos; from = bar + 3)
      cells.push_back(row.substr(from, bar - from));
    ASSERT_GE(cells.size(), 3u) << row;
    // Each backquoted span in the key cell is one setting name; tick jumps to the closing
    // backquote so the search resumes after it, and "`a`, `b`" yields a and b.
    for (size_t tick = cells[0].find('`'); tick != std::string::npos; tick = cells[0].find('`', tick + 1)) {
      const size_t close = cells[0].find('`', tick + 1);
      const std::string name = cells[0].substr(tick + 1, close - tick - 1);
      tick = close;
      in_readme.insert(name);
      const TSettingDef* def = nullptr;
      for (const TSettingDef& s : ServiceSettings())
        if (name == s.name) def = &s;
      ASSERT_NE(def, nullptr) << "README lists " << name << ", the settings table does not";
      EXPECT_EQ(cells[2], def->when) << name;
      // Written settings have only their read column checked, not their default.
      if (def->type == TSettingType::Written) continue;
      // An empty table default must appear as "empty". The README cell may hold the default bare,
      // in backquotes, or followed by a space and more words.
      const std::string expected = *def->def ? std::string(def->def) : "empty";
      const std::string& shown = cells[1];
      EXPECT_TRUE(shown == expected || shown == "`" + expected + "`" || shown.rfind(expected + " ", 0) == 0)
          << name << ": README says " << shown;
    }
  }
  // Each table setting must appear in the README; since count on a set is 0 or 1, this catches
  // names the README leaves out.
  for (const TSettingDef& s : ServiceSettings()) EXPECT_EQ(in_readme.count(s.name), 1u) << s.name << " not in README";
}

}  // namespace
}  // namespace lumora
