/*
 * Checks that PrepareTefLogFile returns the day's log path under the given folder,
 * Log/11-2025/TEF-26-11-2025.log for 26 Nov 2025, and creates the month folder.
 */
#include "dispatch/tef_log.h"

#include <gtest/gtest.h>

#include "platform/datetime.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace lumora {
namespace {

TEST(TefLogTest, TefLogFileIsNamedForTheGivenDay) {
  test::TempDir dir;
  std::string name = PrepareTefLogFile(dir.path(), EncodeDateTime({2025, 11, 26, 15, 48, 41, 0}));
  EXPECT_EQ(name, dir.path() + "Log/11-2025/TEF-26-11-2025.log");
  EXPECT_TRUE(DirectoryExists(dir.path() + "Log/11-2025"));
}

}  // namespace
}  // namespace lumora
