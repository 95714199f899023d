// The metrics file: written whole through a temporary file, readable by
// others, again after each change and at the interval, stopped cleanly.
#include "metrics/metrics_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

TEST(MetricsFile, WrittenWholeReadableByOthersWithNoTemporaryLeft) {
  test::TempDir dir;
  const std::string path = dir.path() + "lumora_tef.prom";
  ::umask(027);
  ASSERT_TRUE(WriteMetricsFile(path, "a 1\n"));
  ASSERT_TRUE(WriteMetricsFile(path, "a 2\n"));
  EXPECT_EQ(test::ReadFile(path), "a 2\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  ::umask(022);
  // A folder that is not there: false, nothing left behind.
  EXPECT_FALSE(WriteMetricsFile(dir.path() + "none/lumora_tef.prom", "a 1\n"));
}

TEST(MetricsFile, WriterWritesAtStartAfterEachOperationAndLogsAFailureOnce) {
  test::TempDir dir;
  TServiceMetrics metrics;
  std::atomic<int> samples{0};
  std::vector<std::string> log;
  const std::string path = dir.path() + "Metrics/lumora_tef.prom";
  // A long interval: only the operation's end makes the second write.
  TMetricsFileWriter writer(
      metrics, path, 3600 * 1000,
      [&] {
        ++samples;
        return TMetricsSample{};
      },
      [&](const std::string& line) { log.push_back(line); });
  writer.Start();
  EXPECT_EQ(writer.Writes(), 1u) << "the folder is made and the file written at start";
  metrics.OperationEnded("payment", "approved", "", 1);
  ASSERT_TRUE(test::Eventually([&] { return writer.Writes() == 2; }));
  EXPECT_NE(test::ReadFile(path).find(R"(lumora_tef_operations_total{kind="payment",status="approved"} 1)"),
            std::string::npos);
  // The folder goes: the writes fail, logged once.
  fs::remove_all(dir.path() + "Metrics");
  metrics.OperationEnded("payment", "approved", "", 1);
  ASSERT_TRUE(test::Eventually([&] { return samples == 3; }));
  metrics.OperationEnded("payment", "approved", "", 1);
  ASSERT_TRUE(test::Eventually([&] { return samples == 4; }));
  writer.Stop();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("Métricas: não foi possível gravar"), std::string::npos) << log[0];
  EXPECT_EQ(writer.Writes(), 2u);
}

TEST(MetricsFile, WriterWritesAtItsInterval) {
  test::TempDir dir;
  TServiceMetrics metrics;
  TMetricsFileWriter writer(metrics, dir.path() + "m.prom", 50, [] { return TMetricsSample{}; }, {});
  writer.Start();
  EXPECT_TRUE(test::Eventually([&] { return writer.Writes() >= 3; }));
}

}  // namespace
}  // namespace lumora
