#include "platform/process_limits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>

namespace lumora {
namespace {

TEST(FitConnectionCaps, LowersTheCapsSoConnectionsAndTheReservesFit) {
  constexpr uint64_t kNone = UINT64_MAX;
  struct Case {
    const char* what;
    TProcessLimits limits;  // open_files, open_now, tasks_left
    TConnectionCaps configured, expected;
  } cases[] = {
      {"limits far above the caps", {65536, 20, kNone}, {512, 256}, {512, 256}},
      {"unknown limits", {0, 20, kNone}, {512, 256}, {512, 256}},
      // 256 - 20 open - 64 reserved: 172 connections, the cap without a
      // session follows the total.
      {"prlimit --nofile=256", {256, 20, kNone}, {512, 256}, {172, 172}},
      {"descriptors for 300 of 512", {384, 20, kNone}, {512, 256}, {300, 256}},
      // (1000 - 32 reserved) / 2 threads each.
      {"a task limit of 1000", {65536, 20, 1000}, {512, 256}, {484, 256}},
      {"both: the lower wins", {256, 20, 200}, {512, 256}, {84, 84}},
      {"nothing left: still one", {64, 20, 10}, {512, 256}, {1, 1}},
  };
  for (const Case& c : cases) {
    const TConnectionCaps got = FitConnectionCaps(c.limits, c.configured);
    EXPECT_EQ(got.max_connections, c.expected.max_connections) << c.what;
    EXPECT_EQ(got.max_connections_without_session, c.expected.max_connections_without_session) << c.what;
  }
}

// The figures read are this process's own: its open descriptors are counted,
// and the descriptor limit is the soft one.
TEST(ReadProcessLimits, ReadsThisProcesssDescriptors) {
  rlimit r{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &r), 0);
  const TProcessLimits l = ReadProcessLimits();
  EXPECT_EQ(l.open_files, r.rlim_cur == RLIM_INFINITY ? UINT64_MAX : r.rlim_cur);
  EXPECT_GE(l.open_now, 3u);
  EXPECT_GT(l.tasks_left, 0u);
}

}  // namespace
}  // namespace lumora
