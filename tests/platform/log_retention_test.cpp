#include "platform/log_retention.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/clock.h"
#include "support/test_support.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// A Log/ folder as the service and the TEF component leave it after some
// months: service-log month folders by name, TEF-log month folders by number.
class LogRetentionTest : public ::testing::Test {
 protected:
  LogRetentionTest() {
    for (const char* f :
         {"Janeiro-2026/LumoraSiTefService 31-01-2026.log", "Fevereiro-2026/LumoraSiTefService 01-02-2026.log",
          "Fevereiro-2026/LumoraSiTefService 28-02-2026.log", "Março-2026/LumoraSiTefService 01-03-2026.log",
          "Março-2026/LumoraSiTefService 10-03-2026.log", "Março-2026/LumoraSiTefService 11-03-2026.log",
          "01-2026/TEF-15-01-2026.log", "02-2026/TEF-20-02-2026.log", "03-2026/TEF-02-03-2026.log",
          "03-2026/TEF-11-03-2026.log",
          // Not the logs' own names: left alone, and so is their folder.
          "12-2025/notes.txt", "12-2025/TEF-99-12-2025.log", "Dezembro-2025/LumoraSiTefService 05-12-2025.log"})
    {
      fs::create_directories(fs::path(log_ + f).parent_path());
      test::WriteFile(log_ + f, "x\r\n");
    }
    fs::create_directories(log_ + "Outros-2025");
    test::WriteFile(log_ + "Outros-2025/LumoraSiTefService 01-01-2025.log", "x\r\n");
  }

  std::set<std::string> Files() const {
    std::set<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(log_))
      all.insert(fs::relative(e.path(), log_).string() + (e.is_directory() ? "/" : ""));
    return all;
  }

  test::TempDir dir_;
  std::string log_ = dir_.path() + "Log/";
  TDateTime today_ = EncodeDate(2026, 3, 11) + EncodeTime(9, 30, 0, 0);
};

TEST_F(LogRetentionTest, RemovesDaysAndMonthsOlderThanTheRetention) {
  // Ten days on 11/03: 01/03 is kept (ten days old), 28/02 goes.
  TLogSweepResult r = SweepOldLogs(log_, 10, today_);
  EXPECT_EQ(Files(), (std::set<std::string>{
                         "Março-2026/", "Março-2026/LumoraSiTefService 01-03-2026.log",
                         "Março-2026/LumoraSiTefService 10-03-2026.log", "Março-2026/LumoraSiTefService 11-03-2026.log",
                         "03-2026/", "03-2026/TEF-02-03-2026.log", "03-2026/TEF-11-03-2026.log", "12-2025/",
                         "12-2025/notes.txt", "12-2025/TEF-99-12-2025.log", "Outros-2025/",
                         "Outros-2025/LumoraSiTefService 01-01-2025.log"}));
  EXPECT_EQ(r.files, 6);
  EXPECT_EQ(r.folders, 5);  // Janeiro, Fevereiro, Dezembro-2025, 01-2026, 02-2026
  EXPECT_EQ(r.failed, 0);
}

TEST_F(LogRetentionTest, ARetentionOfOneDayKeepsYesterdayAndToday) {
  SweepOldLogs(log_, 1, today_);
  const auto files = Files();
  EXPECT_TRUE(files.count("Março-2026/LumoraSiTefService 10-03-2026.log"));
  EXPECT_TRUE(files.count("Março-2026/LumoraSiTefService 11-03-2026.log"));
  EXPECT_TRUE(files.count("03-2026/TEF-11-03-2026.log"));
  EXPECT_FALSE(files.count("Março-2026/LumoraSiTefService 01-03-2026.log"));
  EXPECT_FALSE(files.count("03-2026/TEF-02-03-2026.log"));
}

TEST_F(LogRetentionTest, ZeroOrLessKeepsEverythingAndAKeptFileStays) {
  const auto before = Files();
  for (int days : {0, -5}) {
    EXPECT_EQ(SweepOldLogs(log_, days, today_).files, 0);
    EXPECT_EQ(Files(), before);
  }
  // The TEF log the process writes since it started, weeks ago.
  SweepOldLogs(log_, 5, today_, {log_ + "02-2026/TEF-20-02-2026.log"});
  EXPECT_TRUE(Files().count("02-2026/TEF-20-02-2026.log"));
  EXPECT_FALSE(Files().count("01-2026/"));
}

// The service's ticks: the sweep runs at the first tick and again once the
// day has changed, with the setting read anew, and tells what it removed.
TEST_F(LogRetentionTest, TicksSweepOnceADayWithALogLine) {
  ManualClock clock(today_);
  ScopedClock scoped(&clock);
  int days = 0, reads = 0;
  std::vector<std::string> lines;
  TLogRetention retention(
      log_, [&] { ++reads; return days; }, [&](const std::string& l) { lines.push_back(l); });

  retention.Tick();  // 0: keep everything
  EXPECT_EQ(reads, 1);
  days = 39;
  clock.AdvanceMs(3600 * 1000);
  retention.Tick();  // same day: nothing read, nothing removed
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(Files().count("Janeiro-2026/LumoraSiTefService 31-01-2026.log"));

  clock.Set(EncodeDate(2026, 3, 12) + EncodeTime(0, 0, 1, 0));  // 39 days back is 01/02
  retention.Tick();
  EXPECT_EQ(reads, 2);
  EXPECT_FALSE(Files().count("Janeiro-2026/"));
  EXPECT_TRUE(Files().count("Fevereiro-2026/LumoraSiTefService 01-02-2026.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Limpeza de logs com mais de 39 dias: 3 arquivo(s) e 3 pasta(s) removidos.");

  retention.Tick();  // nothing more that day, and no line
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace lumora
