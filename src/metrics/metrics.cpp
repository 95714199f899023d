/*
 * Gathers the service's counters and renders them in the Prometheus text format. TServiceMetrics
 * keeps atomic counters indexed by each label's position in fixed lists found through
 * MetricLabelIndex; a value not in its list is not counted. Ending or interrupting an operation
 * bumps a change counter under a mutex and wakes WaitForChange callers, so a watcher learns that
 * counts moved. Render combines these counters with a TMetricsSample the caller gathers, writing
 * each family's HELP and TYPE header followed by its samples through TText. One process-wide
 * instance comes from ServiceMetrics().
 */
#include "metrics/metrics.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/datetime.h"

namespace lumora {

namespace {

// A sample value: integers as integers, others with enough digits to read
// back the same double.
std::string Number(double v) {
  // NaN and the infinities use the spellings the text format expects.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[32];
  // Whole numbers below 1e15 are printed plainly ("30", never "3e+01"); beyond that, %.0f could
  // print long digit runs.
  if (v == std::floor(v) && std::fabs(v) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else
    // The shortest of 15 to 17 digits that reads back the same ("0.1", not
    // "0.10000000000000001": a bucket's le is queried as written).
    for (int digits = 15; digits <= 17; ++digits) {
      // Example: for 0.1, "%.15g" gives "0.1", which reads back equal, so the loop stops at 15; 17
      // digits always read back a double exactly.
      std::snprintf(buf, sizeof buf, "%.*g", digits, v);
      if (std::strtod(buf, nullptr) == v) break;
    }
  return buf;
}

class TText {
 public:
  // Call once per family, before its samples; the help text is written as given.
  void Family(const char* name, const char* type, const char* help) {
    out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  // labels: already written ("kind=\"payment\""), or empty.
  void Sample(const std::string& name, const std::string& labels, double value) {
    out_ += name;
    // Braces are written only when there are labels, so an unlabelled sample reads "name value".
    if (!labels.empty()) out_ += "{" + labels + "}";
    out_ += " " + Number(value) + "\n";
  }
  template <size_t N>
  void Histogram(const char* name, const std::string& labels, const THistogram<N>& h) {
    // The bucket's le label joins the others after a comma, e.g. {kind="payment",le="0.5"}, or
    // stands alone when there are none.
    const std::string sep = labels.empty() ? "" : labels + ",";
    uint64_t cumulative = 0;
    // Buckets are cumulative. With counts 2 and 3 in the first two buckets, their samples are 2
    // and 5, and each later bucket adds its own count.
    for (size_t i = 0; i < N; ++i) {
      cumulative += h.Count(i);
      Sample(std::string(name) + "_bucket", sep + "le=\"" + Number(h.Bounds()[i]) + "\"",
             static_cast<double>(cumulative));
    }
    // Count(N) holds observations past the last bound; they appear only in +Inf, whose total is
    // also _count.
    cumulative += h.Count(N);
    Sample(std::string(name) + "_bucket", sep + "le=\"+Inf\"", static_cast<double>(cumulative));
    Sample(std::string(name) + "_sum", labels, h.Sum());
    Sample(std::string(name) + "_count", labels, static_cast<double>(cumulative));
  }
  // Moves the text out, leaving out_ to be rebuilt.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string Label(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + EscapeLabelValue(value) + "\"";
}

}  // namespace

// Backslash, double quote and newline are escaped as label values require; every other byte passes
// unchanged.
std::string EscapeLabelValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Each histogram uses kOperationBuckets as its bounds, one per entry of durations_.
TServiceMetrics::TServiceMetrics()
    : durations_{{THistogram<kOperationBuckets.size()>{kOperationBuckets},
                  THistogram<kOperationBuckets.size()>{kOperationBuckets},
                  THistogram<kOperationBuckets.size()>{kOperationBuckets}}} {}

// A function-local static is built on first use, and its construction is thread-safe in C++11 and
// later.
TServiceMetrics& ServiceMetrics() {
  static TServiceMetrics metrics;
  return metrics;
}

void TServiceMetrics::OperationEnded(const std::string& kind, const std::string& status,
                                     const std::string& reason_category, double seconds) {
  // An unknown kind or status skips both the operations table and the duration; the reason is
  // looked up separately, so a known reason still counts.
  const std::optional<size_t> k = MetricLabelIndex(kMetricKinds, kind);
  const std::optional<size_t> s = MetricLabelIndex(kMetricStatuses, status);
  if (k && s) {
    operations_[*k][*s].fetch_add(1);
    durations_[*k].Observe(seconds);
  }
  if (std::optional<size_t> r = MetricLabelIndex(kMetricReasons, reason_category)) reasons_[*r].fetch_add(1);
  // Only the status "approved" stamps the time, taken from the service clock's local time and
  // converted to unix seconds.
  if (status == "approved") last_approved_.store(LocalToUnix(Clock::Get().Now()));
  // Wake comes after the counters change, so a woken watcher reads the new values.
  Wake();
}

void TServiceMetrics::OperationInterrupted(const std::string& kind) {
  // With an unknown kind, only the restart reason is counted.
  if (std::optional<size_t> k = MetricLabelIndex(kMetricKinds, kind))
    operations_[*k][*MetricLabelIndex(kMetricStatuses, std::string("interrupted"))].fetch_add(1);
  reasons_[*MetricLabelIndex(kMetricReasons, std::string("service_restart"))].fetch_add(1);
  Wake();
}

void TServiceMetrics::SalesApiCall(double seconds, std::optional<std::string> failure) {
  sales_api_duration_.Observe(seconds);
  // Every call's duration is observed; a failure is counted only when given and listed in
  // kMetricSalesApiFailures.
  if (!failure) return;
  if (std::optional<size_t> f = MetricLabelIndex(kMetricSalesApiFailures, *failure)) sales_api_failures_[*f].fetch_add(1);
}

// Index 0 is ok and 1 is error, the same mapping LibraryCalls reads.
void TServiceMetrics::LibraryCall(bool ok) { library_calls_[ok ? 0 : 1].fetch_add(1); }

void TServiceMetrics::PinpadAnswered(bool connected, int64_t unix_now) {
  // PinpadConnected reads 1 as connected, 0 as not, and a negative value as not known.
  pinpad_.store(connected ? 1 : 0);
  pinpad_checked_.store(unix_now);
}

void TServiceMetrics::SetStartTime(int64_t unix_seconds) { start_time_.store(unix_seconds); }

uint64_t TServiceMetrics::Operations(size_t kind, size_t status) const { return operations_[kind][status].load(); }
uint64_t TServiceMetrics::Reasons(size_t category) const { return reasons_[category].load(); }
uint64_t TServiceMetrics::SalesApiFailures(size_t reason) const { return sales_api_failures_[reason].load(); }
uint64_t TServiceMetrics::LibraryCalls(bool ok) const { return library_calls_[ok ? 0 : 1].load(); }

std::optional<bool> TServiceMetrics::PinpadConnected() const {
  const int p = pinpad_.load();
  if (p < 0) return std::nullopt;
  return p == 1;
}

uint64_t TServiceMetrics::Changes() const {
  // Read under the mutex Wake increments under, so the value matches what WaitForChange compares.
  std::lock_guard<std::mutex> lock(change_mu_);
  return changes_;
}

void TServiceMetrics::Wake() {
  {
    std::lock_guard<std::mutex> lock(change_mu_);
    ++changes_;
  }
  change_cv_.notify_all();
}

// Returns when changes_ differs from seen, when stop is set, or at the timeout; the predicate form
// ignores spurious wake-ups. Only Wake notifies, so a stop set elsewhere is seen at the next
// wake-up or at the timeout.
void TServiceMetrics::WaitForChange(uint64_t seen, int timeout_ms, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> lock(change_mu_);
  change_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return changes_ != seen || stop.load(); });
}

std::string TServiceMetrics::Render(const TMetricsSample& s) const {
  TText t;
  t.Family("lumora_tef_operations_total", "counter",
           "TEF operations (\"/transaction\") ended since the service started, by kind and final status.");
  // Every kind and status pair is written, zeros included, so each series exists from the start.
  for (size_t k = 0; k < kMetricKinds.size(); ++k)
    for (size_t st = 0; st < kMetricStatuses.size(); ++st)
      t.Sample("lumora_tef_operations_total",
               Label("kind", kMetricKinds[k]) + "," + Label("status", kMetricStatuses[st]),
               static_cast<double>(Operations(k, st)));

  t.Family("lumora_tef_operation_reasons_total", "counter",
           "Operations not approved, by the category of their result's reason.");
  for (size_t r = 0; r < kMetricReasons.size(); ++r)
    t.Sample("lumora_tef_operation_reasons_total", Label("category", kMetricReasons[r]),
             static_cast<double>(Reasons(r)));

  t.Family("lumora_tef_operation_duration_seconds", "histogram",
           "Time from the start of a TEF operation to its outcome.");
  // One histogram is rendered per kind, told apart by the kind label.
  for (size_t k = 0; k < kMetricKinds.size(); ++k)
    t.Histogram("lumora_tef_operation_duration_seconds", Label("kind", kMetricKinds[k]), durations_[k]);

  t.Family("lumora_tef_sales_api_duration_seconds", "histogram", "Time of each registration call to the sales API.");
  t.Histogram("lumora_tef_sales_api_duration_seconds", "", sales_api_duration_);
  t.Family("lumora_tef_sales_api_failures_total", "counter", "Registrations with the sales API that failed, by why.");
  for (size_t f = 0; f < kMetricSalesApiFailures.size(); ++f)
    t.Sample("lumora_tef_sales_api_failures_total", Label("reason", kMetricSalesApiFailures[f]),
             static_cast<double>(SalesApiFailures(f)));

  t.Family("lumora_tef_library_calls_total", "counter", "Set-ups and function starts of the TEF library, by result.");
  t.Sample("lumora_tef_library_calls_total", Label("result", "ok"), static_cast<double>(LibraryCalls(true)));
  t.Sample("lumora_tef_library_calls_total", Label("result", "error"), static_cast<double>(LibraryCalls(false)));

  t.Family("lumora_tef_operation_running", "gauge", "1 while a TEF operation holds the library.");
  t.Sample("lumora_tef_operation_running", "", s.operation_running ? 1 : 0);
  t.Family("lumora_tef_last_approved_timestamp_seconds", "gauge",
           "When the last operation ended approved (0: none since the service started).");
  t.Sample("lumora_tef_last_approved_timestamp_seconds", "", static_cast<double>(last_approved_.load()));

  t.Family("lumora_tef_journal_operations", "gauge", "Operations the journal keeps, by state.");
  for (size_t j = 0; j < kMetricJournalStates.size(); ++j)
    t.Sample("lumora_tef_journal_operations", Label("state", kMetricJournalStates[j]),
             static_cast<double>(s.journal_operations[j]));
  t.Family("lumora_tef_journal_needs_action", "gauge",
           "Operations of the journal that need someone's action (lumora-report lists them).");
  t.Sample("lumora_tef_journal_needs_action", "", static_cast<double>(s.journal_needs_action));
  t.Family("lumora_tef_journal_writable", "gauge", "1 while the journal takes writes.");
  t.Sample("lumora_tef_journal_writable", "", s.journal_writable ? 1 : 0);

  t.Family("lumora_tef_check_ok", "gauge", "1 when the diagnosis check passes, from what the service already knows.");
  // A check without a value is left out; the family header is still written.
  for (size_t c = 0; c < kMetricChecks.size(); ++c)
    if (s.checks[c]) t.Sample("lumora_tef_check_ok", Label("check", kMetricChecks[c]), *s.checks[c] ? 1 : 0);
  t.Family("lumora_tef_pinpad_checked_timestamp_seconds", "gauge",
           "When the TEF library last answered whether a PIN pad is connected (0: not yet).");
  t.Sample("lumora_tef_pinpad_checked_timestamp_seconds", "", static_cast<double>(PinpadCheckedAt()));

  t.Family("lumora_tef_connections", "gauge", "Connections the listener serves.");
  t.Sample("lumora_tef_connections", "", static_cast<double>(s.connections));
  t.Family("lumora_tef_connections_without_session", "gauge", "Connections that hold no live session.");
  t.Sample("lumora_tef_connections_without_session", "", static_cast<double>(s.connections_without_session));
  t.Family("lumora_tef_sessions", "gauge", "Sessions the service keeps.");
  t.Sample("lumora_tef_sessions", "", static_cast<double>(s.sessions));
  t.Family("lumora_tef_connections_refused_total", "counter", "Connections refused or closed by the listener, by why.");
  for (size_t r = 0; r < kMetricConnectionRefusals.size(); ++r)
    t.Sample("lumora_tef_connections_refused_total", Label("reason", kMetricConnectionRefusals[r]),
             static_cast<double>(s.connections_refused[r]));
  t.Family("lumora_tef_incoming_refused_total", "counter", "Incoming messages refused, by why.");
  for (size_t r = 0; r < kMetricIncomingRefusals.size(); ++r)
    t.Sample("lumora_tef_incoming_refused_total", Label("reason", kMetricIncomingRefusals[r]),
             static_cast<double>(s.incoming_refused[r]));

  // Optional families, header and sample, appear only when the sample has a value.
  if (s.log_lines_dropped) {
    t.Family("lumora_tef_log_lines_dropped_total", "counter",
             "Service log lines of connections without a session counted instead of written (rate, daily cap or disk floor).");
    t.Sample("lumora_tef_log_lines_dropped_total", "", static_cast<double>(*s.log_lines_dropped));
  }
  if (s.certificate_expiry) {
    t.Family("lumora_tef_certificate_expiry_timestamp_seconds", "gauge",
             "When the service's TLS certificate expires.");
    t.Sample("lumora_tef_certificate_expiry_timestamp_seconds", "", static_cast<double>(*s.certificate_expiry));
  }
  t.Family("lumora_tef_start_time_seconds", "gauge", "When the service started.");
  t.Sample("lumora_tef_start_time_seconds", "", static_cast<double>(start_time_.load()));
  t.Family("lumora_tef_build_info", "gauge", "The service's version, the TEF library's, and whether it is the stand-in.");
  // The value is always 1; the information lies in the labels.
  t.Sample("lumora_tef_build_info",
           Label("version", s.version) + "," + Label("library_version", s.library_version) + "," +
               Label("simulator", s.simulator ? "true" : "false"),
           1);

  t.Family("lumora_tef_resident_memory_bytes", "gauge", "Resident memory of the service's process.");
  t.Sample("lumora_tef_resident_memory_bytes", "", static_cast<double>(s.resident_memory_bytes));
  t.Family("lumora_tef_open_fds", "gauge", "File descriptors the service's process holds open.");
  t.Sample("lumora_tef_open_fds", "", static_cast<double>(s.open_fds));
  t.Family("lumora_tef_cpu_seconds_total", "counter", "Processor time of the service's process, user and system.");
  // cpu_seconds is written as a double, so fractions of a second are kept.
  t.Sample("lumora_tef_cpu_seconds_total", "", s.cpu_seconds);
  return t.Take();
}

}  // namespace lumora
