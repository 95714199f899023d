/*
 * Checks AppendToFile: the first call creates the file, later calls add to its end with or without
 * an exclusive lock, and a failure returns false with errno set.
 */
#include "platform/append_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/test_support.h"

namespace lumora {
namespace {

TEST(AppendFileTest, CreatesThenAppends) {
  test::TempDir dir;
  const std::string path = dir.path() + "a.log";
  ASSERT_TRUE(AppendToFile(path, "one\r\n"));
  ASSERT_TRUE(AppendToFile(path, "two\r\n", TFileLock::Exclusive));
  // An empty append still succeeds and leaves the content as it was.
  ASSERT_TRUE(AppendToFile(path, ""));
  EXPECT_EQ(test::ReadFile(path), "one\r\ntwo\r\n");
}

TEST(AppendFileTest, FailureIsReportedWithErrno) {
  test::TempDir dir;
  errno = 0;
  EXPECT_FALSE(AppendToFile(dir.path() + "missing/a.log", "x"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(AppendToFile("/dev/full", "x"));
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
}  // namespace lumora
