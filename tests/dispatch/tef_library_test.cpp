/*
 * Checks how the TEF library setting becomes a folder and a file name under a base folder: a blank
 * value gives the default dll/ folder and CliSiTef32I.dll, a relative path joins the base, and an
 * absolute path stands alone.
 */
#include "dispatch/tef_library.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lumora {
namespace {

// One setting value with the folder and name expected from it.
struct TefLibraryCase {
  std::string value, folder, name;
};

class TefLibrarySettingTest : public ::testing::TestWithParam<TefLibraryCase> {};

TEST_P(TefLibrarySettingTest, FolderAndName) {
  const TTefLibraryFile f = TefLibraryFromSetting(GetParam().value, "/opt/lumora-tef/");
  EXPECT_EQ(f.folder, GetParam().folder);
  EXPECT_EQ(f.name, GetParam().name);
}

// Surrounding spaces are trimmed, so " vendor/lib/libclisitef.so " gives folder
// /opt/lumora-tef/vendor/lib/ and name libclisitef.so; a value ending in '/' names only a folder
// and keeps the default name.
INSTANTIATE_TEST_SUITE_P(
    Values, TefLibrarySettingTest,
    ::testing::Values(TefLibraryCase{"", "/opt/lumora-tef/dll/", "CliSiTef32I.dll"},
                      TefLibraryCase{"   ", "/opt/lumora-tef/dll/", "CliSiTef32I.dll"},
                      TefLibraryCase{"dll/", "/opt/lumora-tef/dll/", "CliSiTef32I.dll"},
                      TefLibraryCase{"dll/libclisitef64.so", "/opt/lumora-tef/dll/", "libclisitef64.so"},
                      TefLibraryCase{" vendor/lib/libclisitef.so ", "/opt/lumora-tef/vendor/lib/", "libclisitef.so"},
                      TefLibraryCase{"libclisitef.so", "/opt/lumora-tef/", "libclisitef.so"},
                      TefLibraryCase{"/usr/lib/clisitef/libclisitef.so", "/usr/lib/clisitef/", "libclisitef.so"}));

// The value comes from TEF_LIBRARY in the sitef section; a null settings object or an absent key
// gives the default name.
TEST(TefLibraryTest, ReadFromTheSettings) {
  test::TempDir dir;
  TIniFile ini(dir.path() + "SvcLumoraSiTef.ini");
  EXPECT_EQ(ConfiguredTefLibrary(&ini).name, "CliSiTef32I.dll");
  EXPECT_EQ(ConfiguredTefLibrary(nullptr).name, "CliSiTef32I.dll");
  ini.WriteString("sitef", "TEF_LIBRARY", "dll/libclisitef64.so");
  EXPECT_EQ(ConfiguredTefLibrary(&ini).name, "libclisitef64.so");
}

}  // namespace
}  // namespace lumora
