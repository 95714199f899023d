// The counters and the exposition text of TServiceMetrics.
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace lumora {
namespace {

// Sample lines: series to value text.
std::map<std::string, std::string> Samples(const std::string& text) {
  // Skips blank lines and comment lines, then splits each sample line at its last space, so spaces
  // inside label values stay in the key. For example, a{k="x"} 3 maps a{k="x"} to "3". A line with
  // no space maps to itself as both key and value, because npos + 1 wraps to 0.
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    out[line.substr(0, space)] = line.substr(space + 1);
  }
  return out;
}

TEST(ServiceMetrics, OperationsCountByKindStatusAndReasonWithinTheFixedLabels) {
  TServiceMetrics m;
  m.OperationEnded("payment", "approved", "", 3.5);
  m.OperationEnded("payment", "canceled", "sales_api", 12);
  m.OperationEnded("cancellation", "canceled", "declined", 0.5);
  // What no list names is never a label: counted nowhere.
  m.OperationEnded("transfer", "approved", "", 1);
  m.OperationEnded("payment", "weird", "made-up", 1);
  // An interruption counts under status interrupted and under reason service_restart.
  m.OperationInterrupted("payment");
  auto s = Samples(m.Render({}));
  EXPECT_EQ(s[R"(lumora_tef_operations_total{kind="payment",status="approved"})"], "1");
  EXPECT_EQ(s[R"(lumora_tef_operations_total{kind="payment",status="canceled"})"], "1");
  EXPECT_EQ(s[R"(lumora_tef_operations_total{kind="payment",status="interrupted"})"], "1");
  EXPECT_EQ(s[R"(lumora_tef_operations_total{kind="cancellation",status="canceled"})"], "1");
  EXPECT_EQ(s[R"(lumora_tef_operation_reasons_total{category="sales_api"})"], "1");
  EXPECT_EQ(s[R"(lumora_tef_operation_reasons_total{category="service_restart"})"], "1");
  EXPECT_EQ(s[R"(lumora_tef_operation_reasons_total{category="declined"})"], "1");
  for (const auto& [series, value] : s) {
    EXPECT_EQ(series.find("transfer"), std::string::npos) << series;
    EXPECT_EQ(series.find("made-up"), std::string::npos) << series;
    EXPECT_EQ(series.find("weird"), std::string::npos) << series;
  }
  // Buckets are cumulative, le as written, the sum and count beside them.
  EXPECT_EQ(s[R"(lumora_tef_operation_duration_seconds_bucket{kind="payment",le="2"})"], "0");
  EXPECT_EQ(s[R"(lumora_tef_operation_duration_seconds_bucket{kind="payment",le="5"})"], "1");
  EXPECT_EQ(s[R"(lumora_tef_operation_duration_seconds_bucket{kind="payment",le="20"})"], "2");
  EXPECT_EQ(s[R"(lumora_tef_operation_duration_seconds_bucket{kind="payment",le="+Inf"})"], "2");
  EXPECT_EQ(s[R"(lumora_tef_operation_duration_seconds_sum{kind="payment"})"], "15.5");
  EXPECT_EQ(s[R"(lumora_tef_operation_duration_seconds_count{kind="payment"})"], "2");
  EXPECT_NE(s[R"(lumora_tef_last_approved_timestamp_seconds)"], "0");
}

TEST(ServiceMetrics, SalesApiFailuresAndLibraryCalls) {
  TServiceMetrics m;
  // nullopt marks a successful call, which adds a duration but no failure.
  m.SalesApiCall(0.2, std::nullopt);
  m.SalesApiCall(61, std::string("timeout"));
  m.SalesApiCall(0.3, std::string("http_4xx"));
  m.LibraryCall(true);
  m.LibraryCall(false);
  auto s = Samples(m.Render({}));
  // Durations 0.2, 61 and 0.3 give 0 at or below 0.1, 1 at or below 0.25, 2 at or below 60, and
  // all 3 at +Inf. Their sum is 61.5.
  EXPECT_EQ(s[R"(lumora_tef_sales_api_duration_seconds_bucket{le="0.1"})"], "0") << "le as the bound is written";
  EXPECT_EQ(s[R"(lumora_tef_sales_api_duration_seconds_bucket{le="0.25"})"], "1");
  EXPECT_EQ(s["lumora_tef_sales_api_duration_seconds_sum"], "61.5");
  EXPECT_EQ(s[R"(lumora_tef_sales_api_duration_seconds_bucket{le="60"})"], "2");
  EXPECT_EQ(s[R"(lumora_tef_sales_api_duration_seconds_bucket{le="+Inf"})"], "3");
  EXPECT_EQ(s[R"(lumora_tef_sales_api_failures_total{reason="timeout"})"], "1");
  EXPECT_EQ(s[R"(lumora_tef_sales_api_failures_total{reason="http_4xx"})"], "1");
  // Every known failure reason is written, even when its count is zero.
  EXPECT_EQ(s[R"(lumora_tef_sales_api_failures_total{reason="tls"})"], "0");
  EXPECT_EQ(s[R"(lumora_tef_library_calls_total{result="ok"})"], "1");
  EXPECT_EQ(s[R"(lumora_tef_library_calls_total{result="error"})"], "1");
}

TEST(ServiceMetrics, TheSampleAndItsUnknownsAsWritten) {
  TServiceMetrics m;
  TMetricsSample sample;
  sample.checks[0] = true;   // tef_library
  sample.checks[2] = false;  // journal; the PIN pad not asked yet
  sample.version = "1.0\"x\\y\nz";
  sample.library_version = "unknown";
  sample.simulator = true;
  // Only checks that were set get a series. There is no certificate expiry series without a
  // certificate. The quote, backslash and newline in version appear escaped inside the label.
  auto s = Samples(m.Render(sample));
  EXPECT_EQ(s[R"(lumora_tef_check_ok{check="tef_library"})"], "1");
  EXPECT_EQ(s[R"(lumora_tef_check_ok{check="journal"})"], "0");
  EXPECT_EQ(s.count(R"(lumora_tef_check_ok{check="pinpad"})"), 0u);
  EXPECT_EQ(s.count("lumora_tef_certificate_expiry_timestamp_seconds"), 0u) << "no certificate, no series";
  EXPECT_EQ(s[R"(lumora_tef_build_info{version="1.0\"x\\y\nz",library_version="unknown",simulator="true"})"], "1");
  // Recording a PIN pad answer sets both the checked timestamp and the connected state that
  // PinpadConnected reports.
  m.PinpadAnswered(false, 1700000000);
  s = Samples(m.Render(sample));
  EXPECT_EQ(s["lumora_tef_pinpad_checked_timestamp_seconds"], "1700000000");
  EXPECT_EQ(m.PinpadConnected(), std::optional<bool>(false));
}

TEST(ServiceMetrics, EveryFamilyHasHelpAndTypeBeforeItsSamples) {
  TServiceMetrics m;
  std::istringstream in(m.Render({}));
  std::string family;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# HELP ", 0) == 0) {
      // Takes the family name that follows the seven characters of "# HELP " up to the next space.
      family = line.substr(7, line.find(' ', 7) - 7);
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      EXPECT_EQ(line.substr(7, family.size()), family);
      continue;
    }
    // Every sample line must begin with the current family's name, which also admits histogram
    // lines ending in _bucket, _sum and _count.
    EXPECT_EQ(line.rfind(family, 0), 0u) << line << " outside its family " << family;
  }
}

}  // namespace
}  // namespace lumora
