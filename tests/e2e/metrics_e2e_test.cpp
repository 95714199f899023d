// The metrics file after real payments of each outcome (the stand-in library
// and the back office), checked with Debian's promtool, and read through a
// link by a real node exporter, as the package links it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "e2e/payment_fixture.h"
#include "sales_api/rest.h"
#include "support/test_support.h"

extern char** environ;

namespace lumora::test::payment {
namespace {

namespace fs = std::filesystem;

// Sample lines of an exposition text: "name{labels}" to value. Fails the
// test on a line that is not "series value" (a timestamp, say).
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> out;
  for (const std::string& line : Split(text, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    const size_t close = line.rfind('}');
    const size_t space = line.find(' ', close == std::string::npos ? 0 : close);
    EXPECT_NE(space, std::string::npos) << line;
    if (space == std::string::npos) continue;
    const std::string value = line.substr(space + 1);
    EXPECT_EQ(value.find(' '), std::string::npos) << "no timestamp: " << line;
    out[line.substr(0, space)] = std::stod(value);
  }
  return out;
}

// Runs a command through the shell; its exit status and what it said.
int Shell(const std::string& command, std::string& said) {
  said.clear();
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) said.append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A real node exporter with only its textfile collector, on a free loopback
// port; stopped (its own pid) when it goes.
class NodeExporter {
 public:
  NodeExporter(const std::string& textfile_dir, int port) : port_(port) {
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
    const std::string dir = "--collector.textfile.directory=" + textfile_dir;
    std::vector<std::string> args{"/usr/bin/prometheus-node-exporter", listen, dir, "--collector.disable-defaults",
                                  "--collector.textfile"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~NodeExporter() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Started() const { return pid_ > 0; }
  std::optional<std::string> Scrape() const {
    try {
      TRestResponse r = ExecuteRestRequest(TRestMethod::rmGET, "http://127.0.0.1:" + std::to_string(port_) + "/metrics",
                                           {}, "", 2000);
      if (r.StatusCode == 200) return r.Content;
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int port_;
};

class MetricsE2ETest : public PaymentTest {
 protected:
  MetricsE2ETest() { ini_extra_ += "metrics_file=Metrics/lumora_tef.prom\r\nmetrics_interval_seconds=1\r\n"; }
  std::string MetricsPath() const { return tree() + "Metrics/lumora_tef.prom"; }
  std::map<std::string, double> Now() const { return Samples(ReadFile(MetricsPath())); }
};

TEST_F(MetricsE2ETest, PaymentsOfEachOutcomeReachTheFileAndTheNodeExporter) {
  // Approved; canceled because the sales API answered 500 and because it
  // could not be reached; a cancellation the library declined.
  ApprovedDebit();
  for (const char* behaviour : {R"({"status":500})", R"({"close":true})"}) {
    BackOfficeNext(behaviour);
    Send(Payment("2", "10,00"));
    ASSERT_TRUE(SkipToConfirmation());
    Send(ConfirmationAnswer());
    EXPECT_EQ(NextResult()["status"], "canceled");
  }
  Send(Request("cancellation", "200",
               R"("cancellation_nsu":"999999","transaction_date":"2025-11-26 15:48:41","transaction_value":"10,00")"));
  ASSERT_TRUE(SkipToConfirmation());
  Send(ConfirmationAnswer());
  EXPECT_EQ(NextResult()["status"], "canceled");

  // Written soon after the last operation ended.
  const std::string approved = R"(lumora_tef_operations_total{kind="payment",status="approved"})";
  const std::string cancel_declined = R"(lumora_tef_operations_total{kind="cancellation",status="canceled"})";
  ASSERT_TRUE(Eventually([&] { return Now()[cancel_declined] == 1; })) << ReadFile(MetricsPath());
  const std::string text = ReadFile(MetricsPath());
  std::map<std::string, double> s = Samples(text);
  EXPECT_EQ(s[approved], 1);
  EXPECT_EQ((s[R"(lumora_tef_operations_total{kind="payment",status="canceled"})"]), 2);
  EXPECT_EQ((s[R"(lumora_tef_operations_total{kind="reprint",status="approved"})"]), 0);
  EXPECT_EQ((s[R"(lumora_tef_operation_reasons_total{category="sales_api"})"]), 2);
  EXPECT_EQ((s[R"(lumora_tef_operation_reasons_total{category="declined"})"]), 1);
  EXPECT_EQ((s[R"(lumora_tef_operation_reasons_total{category="journal"})"]), 0);
  EXPECT_EQ((s[R"(lumora_tef_operation_duration_seconds_count{kind="payment"})"]), 3);
  EXPECT_EQ((s[R"(lumora_tef_operation_duration_seconds_bucket{kind="payment",le="+Inf"})"]), 3);
  EXPECT_EQ(s["lumora_tef_sales_api_duration_seconds_count"], 3);
  EXPECT_EQ((s[R"(lumora_tef_sales_api_failures_total{reason="http_5xx"})"]), 1);
  EXPECT_EQ((s[R"(lumora_tef_sales_api_failures_total{reason="transport"})"]), 1);
  EXPECT_EQ((s[R"(lumora_tef_sales_api_failures_total{reason="no_id"})"]), 0);
  EXPECT_GE((s[R"(lumora_tef_library_calls_total{result="ok"})"]), 5) << "a set-up and four function starts";
  EXPECT_EQ(s["lumora_tef_operation_running"], 0);
  EXPECT_GT(s["lumora_tef_last_approved_timestamp_seconds"], 1.7e9);
  EXPECT_EQ(s["lumora_tef_journal_writable"], 1);
  EXPECT_EQ((s[R"(lumora_tef_check_ok{check="journal"})"]), 1);
  EXPECT_EQ((s[R"(lumora_tef_check_ok{check="tef_library"})"]), 1);
  EXPECT_GT(s["lumora_tef_certificate_expiry_timestamp_seconds"], 1.7e9);
  EXPECT_EQ(s["lumora_tef_connections"], 1);
  EXPECT_EQ(s["lumora_tef_sessions"], 1);
  EXPECT_GT(s["lumora_tef_resident_memory_bytes"], 1e6);
  EXPECT_GT(s["lumora_tef_open_fds"], 3);
  EXPECT_GT(s["lumora_tef_start_time_seconds"], 1.7e9);
  size_t build_info = 0;
  for (const auto& [series, value] : s)
    if (series.rfind("lumora_tef_build_info{", 0) == 0) {
      ++build_info;
      EXPECT_NE(series.find(R"(simulator="true")"), std::string::npos) << series;
      EXPECT_EQ(value, 1);
    }
  EXPECT_EQ(build_info, 1u);
  // The series of a till before its PIN pad was ever asked about.
  EXPECT_EQ(s.size(), 114u) << text;
  // Nothing but the file and its folder: the temporary file went.
  EXPECT_EQ(std::distance(fs::directory_iterator(tree() + "Metrics"), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::status(MetricsPath()).permissions() & fs::perms::others_read, fs::perms::others_read);

  std::string said;
  EXPECT_EQ(Shell("promtool check metrics < '" + MetricsPath() + "'", said), 0) << said;

  // The node exporter's textfile folder holds a link to the file, as the
  // package's postinst makes it.
  test::TempDir textfiles;
  fs::create_symlink(MetricsPath(), textfiles.path() + "lumora_tef.prom");
  NodeExporter exporter(textfiles.path(), test::FreeTcpPort());
  ASSERT_TRUE(exporter.Started());
  std::optional<std::string> scraped;
  ASSERT_TRUE(Eventually([&] { return (scraped = exporter.Scrape()).has_value(); }));
  std::map<std::string, double> served = Samples(*scraped);
  EXPECT_EQ(served["node_textfile_scrape_error"], 0) << *scraped;
  EXPECT_EQ(served[approved], 1);
  EXPECT_EQ(served[cancel_declined], 1);
  EXPECT_EQ((served[R"(lumora_tef_sales_api_failures_total{reason="http_5xx"})"]), 1);
  size_t ours = 0;
  for (const auto& [series, value] : served) ours += series.rfind("lumora_tef_", 0) == 0;
  EXPECT_EQ(ours, s.size());
  // Its mtime is the file's, seen through the link.
  const std::regex mtime(R"re(node_textfile_mtime_seconds\{file="[^"]*lumora_tef\.prom"\})re");
  bool found = false;
  for (const auto& [series, value] : served)
    if (std::regex_match(series, mtime)) found = value > 1.7e9;
  EXPECT_TRUE(found) << *scraped;
}

}  // namespace
}  // namespace lumora::test::payment
