// The settings table and its list reading.
#include "platform/settings.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lumora {
namespace {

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
  for (const auto& c : cases) EXPECT_EQ(SplitSettingList(c.value), c.items) << c.value;
}

TEST(Settings, AbsentListTakesTheTableDefault) {
  test::TempDir dir;
  TIniFile ini(dir.path() + "s.ini");
  EXPECT_EQ(ReadSettingList(ini, "listen_address"), (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_TRUE(ReadSettingList(ini, "allowed_origins").empty());
  ini.WriteString("sitef", "Listen_Address", "0.0.0.0");
  EXPECT_EQ(ReadSettingList(ini, "listen_address"), (std::vector<std::string>{"0.0.0.0"}));
  EXPECT_THROW(SettingDef("no_such_setting"), std::out_of_range);
}

// Every setting of the table has its row in the README's settings table, with
// its default first in the default column.
TEST(Settings, ReadmeListsEverySettingWithItsDefault) {
  const std::string readme = test::ReadFile(test::SourceDir() + "README.md");
  for (const TSettingDef& s : SecuritySettings()) {
    const std::string row = "| `" + std::string(s.name) + "` | ";
    const size_t at = readme.find(row);
    ASSERT_NE(at, std::string::npos) << s.name;
    std::string def = readme.substr(at + row.size(), readme.find(" |", at + row.size()) - at - row.size());
    const std::string expected = *s.def ? std::string(s.def) : "empty";
    EXPECT_TRUE(def == expected || def == "`" + expected + "`" || def.rfind(expected + " ", 0) == 0)
        << s.name << ": README says " << def;
  }
}

}  // namespace
}  // namespace lumora
