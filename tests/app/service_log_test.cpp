/*
 * Tests the service log: dated lines in Windows-1252 with CRLF, a new file per day inside a folder
 * per month, no lost lines under concurrent writers, and a 0 return on failure. They also cover
 * the limits on sessionless lines (SessionlessLogLine): a per-interval allowance with cut text and
 * summaries, a daily byte cap, and a free-space floor. Each test drives time through ManualClock.
 * Files are read back through FileOf.
 */
#include "app/service_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "support/test_support.h"

namespace lumora {
namespace {

class ServiceLogTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the temporary folder and the manual clock already
  // exist when log_ is constructed.
  test::TempDir dir_;
  ManualClock clock_{EncodeDateTime({2025, 11, 26, 15, 48, 41, 0})};
  ScopedClock scope_{&clock_};
  ServiceLog log_{dir_.path(), "LumoraSiTefService"};

  // The path is Log/<month folder>/LumoraSiTefService <date>.log under the temporary folder, so
  // each test names the exact file a line must land in.
  std::string FileOf(const char* month_folder, const char* date) {
    return test::ReadFile(dir_.path() + "Log/" + month_folder + "/LumoraSiTefService " + date + ".log");
  }
};

TEST_F(ServiceLogTest, WritesDatedLinesInWindows1252WithCrLf) {
  EXPECT_EQ(log_.Write("O serviço foi inciado."), 1);
  // Blank or whitespace-only text still counts as written (returns 1) but shows up as a bare CRLF
  // with no timestamp. Text with leading spaces keeps them after the stamp.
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
  // 200 ms past 23:59:59.900 crosses midnight into the next month, so the second line needs both a
  // new daily file and a new month folder.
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
  // Each written line ends in exactly one CRLF, so counting CRLFs counts lines; 8 × 250 = 2000
  // expected.
  for (size_t p = data.find("\r\n"); p != std::string::npos; p = data.find("\r\n", p + 2)) ++lines;
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t)
    EXPECT_NE(data.find("] t" + std::to_string(t) + " linha " + std::to_string(kLines - 1) + "\r\n"),
              std::string::npos);
}

TEST_F(ServiceLogTest, FailureReturnsZeroWithoutThrowing) {
  // A regular file named Log blocks the folder from being created, so the write fails and returns
  // 0 instead of throwing.
  test::WriteFile(dir_.path() + "Log", "a file where the folder should be");
  EXPECT_EQ(log_.Write("perdida"), 0);
}

// Steps forward by one character, so overlapping matches are each counted.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// 2000 refused upgrades, each naming a 60 KiB origin, as the listener logs
// them, with the lines of payments in between: the log keeps a few of the
// refusals, cut, and one summary a minute, and every operation line.
TEST_F(ServiceLogTest, RefusedUpgradesDoNotGrowTheLogButOperationLinesStay) {
  const std::string origin = "https://evil.example/" + std::string(60 * 1024, 'a');
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(log_.Write(SessionlessLogLine("Conexão recusada (403): origem não permitida: " + EscapeLogText(origin))),
              1);
    if (i % 100 == 0) log_.Write("Pagamento " + std::to_string(i / 100) + " confirmado.");
    clock_.AdvanceMs(50);  // 100 s in all
  }
  log_.Flush();
  const std::string data = FileOf("Novembro-2025", "26-11-2025");
  EXPECT_LT(data.size(), size_t{2} << 20);
  for (int p = 0; p < 20; ++p) EXPECT_EQ(Count(data, "] Pagamento " + std::to_string(p) + " confirmado.\r\n"), 1u) << p;
  // Two intervals of 20 lines written whole; the rest counted.
  EXPECT_EQ(Count(data, "origem n\xE3o permitida: https://evil.example/aaa"), 40u);
  // 61461 equals the origin's length: a 21-character prefix plus 60 × 1024 'a's.
  EXPECT_EQ(Count(data, "... (cortado: 61461 caracteres)"), 40u);
  EXPECT_EQ(Count(data, "] Conex\xF5" "es sem sess\xE3o: "), 2u);
  // 1180 + 780 = 1960, the 2000 refusals less the 40 written whole.
  EXPECT_NE(data.find("Conex\xE3o recusada (403): 1180)."), std::string::npos) << data.substr(data.size() - 300);
  EXPECT_NE(data.find("Conex\xE3o recusada (403): 780)."), std::string::npos);
}

// Past the daily cap the limited lines are only counted, with one line that
// says so; other lines go on; the next day starts a new allowance.
TEST_F(ServiceLogTest, TheDailyCapStopsOnlyTheLimitedLines) {
  TServiceLogLimits limits;
  // The byte cap is set low and the interval allowance high, so only the daily cap can hold back
  // the refusals here.
  limits.dailySessionlessBytes = 1000;
  limits.linesPerInterval = 1000;
  log_.SetLimits(limits);
  for (int i = 0; i < 100; ++i) {
    log_.Write(SessionlessLogLine("Início de sessão recusado: token " + std::to_string(i)));
    log_.Write("Operação " + std::to_string(i));
  }
  const std::string data = FileOf("Novembro-2025", "26-11-2025");
  // 100 refusals with 16 written leaves 84 counted only. That 84 is the number the next day's
  // summary and DroppedLines() must both report.
  EXPECT_EQ(Count(data, "recusado: token"), 16u) << "about 62 bytes each within 1000";
  EXPECT_EQ(Count(data, "] Opera\xE7\xE3o "), 100u);
  EXPECT_EQ(Count(data, "Limite di\xE1rio das linhas de conex\xF5" "es sem sess\xE3o atingido"), 1u);
  clock_.Set(EncodeDateTime({2025, 11, 27, 0, 0, 1, 0}));
  // The extra minute lets the new day's first limited line bring the summary of the previous day's
  // dropped lines.
  clock_.AdvanceMs(60000);
  log_.Write(SessionlessLogLine("Início de sessão recusado: token novo"));
  const std::string next = FileOf("Novembro-2025", "27-11-2025");
  EXPECT_NE(next.find("Conex\xF5" "es sem sess\xE3o: 84 linhas n\xE3o gravadas desde 26/11/2025"), std::string::npos) << next;
  EXPECT_NE(next.find("token novo"), std::string::npos) << next;
  // The metrics' count keeps every line counted only, across summaries and days.
  EXPECT_EQ(log_.DroppedLines(), 84u);
}

// Below the free-space floor the limited lines stop (one line says why);
// operation lines are still written; when room comes back they resume.
TEST_F(ServiceLogTest, BelowTheFreeSpaceFloorOnlyLimitedLinesStop) {
  // 10 MiB free is under the 256 MiB floor named in the message, so every sessionless line is held
  // back from the first one.
  uint64_t free_bytes = 10u << 20;
  log_.SetFreeSpaceFn([&](const std::string&) { return std::optional<uint64_t>(free_bytes); });
  for (int i = 0; i < 5; ++i) {
    log_.Write(SessionlessLogLine("Conexão recusada (403): origem " + std::to_string(i)));
    log_.Write("Diário de operações: linha " + std::to_string(i));
  }
  std::string data = FileOf("Novembro-2025", "26-11-2025");
  EXPECT_EQ(Count(data, "origem "), 0u);
  EXPECT_EQ(Count(data, "linha "), 5u);
  EXPECT_EQ(Count(data, "Pouco espa\xE7o em disco (10 MiB livres, log_min_free_mib = 256)"), 1u);
  // With 1 GiB free and a minute later, the next limited line is written after a summary of the 5
  // held back.
  free_bytes = 1u << 30;
  clock_.AdvanceMs(60000);
  log_.Write(SessionlessLogLine("Conexão recusada (403): origem depois"));
  data = FileOf("Novembro-2025", "26-11-2025");
  EXPECT_NE(data.find("Conex\xF5" "es sem sess\xE3o: 5 linhas n\xE3o gravadas"), std::string::npos) << data;
  EXPECT_NE(data.find("origem depois"), std::string::npos);
}

// No line, whoever wrote it, passes the line cap.
TEST_F(ServiceLogTest, EveryLineHasACap) {
  log_.Write("Resposta: " + std::string(ServiceLog::kMaxLineBytes * 2, 'x'));
  const std::string data = FileOf("Novembro-2025", "26-11-2025");
  EXPECT_LT(data.size(), ServiceLog::kMaxLineBytes + 100);
  // The count in the marker is the full line length: the 10 bytes of "Resposta: " plus the 2 ×
  // kMaxLineBytes payload.
  EXPECT_NE(data.find("(linha cortada: " + std::to_string(10 + ServiceLog::kMaxLineBytes * 2) + " bytes)\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace lumora
