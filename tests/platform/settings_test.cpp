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

}  // namespace
}  // namespace lumora
