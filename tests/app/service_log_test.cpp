#include "app/service_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "support/test_support.h"

namespace lumora {
namespace {

class ServiceLogTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  ManualClock clock_{EncodeDateTime({2025, 11, 26, 15, 48, 41, 0})};
  ScopedClock scope_{&clock_};
  ServiceLog log_{dir_.path(), "LumoraSiTefService"};

  std::string FileOf(const char* month_folder, const char* date) {
    return test::ReadFile(dir_.path() + "Log/" + month_folder + "/LumoraSiTefService " + date + ".log");
  }
};

TEST_F(ServiceLogTest, WritesDatedLinesInWindows1252WithCrLf) {
  EXPECT_EQ(log_.Write("O serviço foi inciado."), 1);
  EXPECT_EQ(log_.Write(""), 1);
  EXPECT_EQ(log_.Write("   "), 1);
  EXPECT_EQ(log_.Write("\t\r\n"), 1);
  EXPECT_EQ(log_.Write("  recuado"), 1);
  EXPECT_EQ(FileOf("Novembro-2025", "26-11-2025"),
            "[26/11/2025 15:48:41] O servi\xE7o foi inciado.\r\n"
            "\r\n\r\n\r\n"
            "[26/11/2025 15:48:41]   recuado\r\n");
}

TEST_F(ServiceLogTest, MidnightAndMonthRolloverStartNewFiles) {
  clock_.Set(EncodeDateTime({2025, 11, 30, 23, 59, 59, 900}));
  log_.Write("antes");
  clock_.AdvanceMs(200);
  log_.Write("depois");
  EXPECT_EQ(FileOf("Novembro-2025", "30-11-2025"), "[30/11/2025 23:59:59] antes\r\n");
  EXPECT_EQ(FileOf("Dezembro-2025", "01-12-2025"), "[01/12/2025 00:00:00] depois\r\n");
  clock_.Set(EncodeDateTime({2026, 3, 2, 8, 0, 0, 0}));
  log_.Write("março");
  EXPECT_EQ(FileOf("Março-2026", "02-03-2026"), "[02/03/2026 08:00:00] mar\xE7o\r\n");
}

TEST_F(ServiceLogTest, ManyThreadsLoseNoLine) {
  constexpr int kThreads = 8, kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) log_.Write("t" + std::to_string(t) + " linha " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  std::string data = FileOf("Novembro-2025", "26-11-2025");
  size_t lines = 0;
  for (size_t p = data.find("\r\n"); p != std::string::npos; p = data.find("\r\n", p + 2)) ++lines;
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t)
    EXPECT_NE(data.find("] t" + std::to_string(t) + " linha " + std::to_string(kLines - 1) + "\r\n"),
              std::string::npos);
}

TEST_F(ServiceLogTest, FailureReturnsZeroWithoutThrowing) {
  test::WriteFile(dir_.path() + "Log", "a file where the folder should be");
  EXPECT_EQ(log_.Write("perdida"), 0);
}

}  // namespace
}  // namespace lumora
