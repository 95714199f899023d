#pragma once
// TServiceMetrics: the service's counters for the fleet's monitoring, and the
// text of the Prometheus exposition format they and a sample of the moment
// (TMetricsSample) make. The process has one (ServiceMetrics()), alive from
// its first use to the process's end, so the counters start at zero with the
// process and never go down; the hooks of the payment, the sales API call,
// the library calls and the journal's opening bump it. Every label value is
// one of the fixed lists below: nothing a client sends becomes a label.
//
// Any thread: counters are atomics, the render reads them without a lock
// (a write may see one family a moment older than another).
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

// The label values, in the order the file lists them.
inline constexpr std::array<const char*, 3> kMetricKinds{"payment", "cancellation", "reprint"};
inline constexpr std::array<const char*, 5> kMetricStatuses{"approved", "canceled", "unauthorized", "failed",
                                                            "interrupted"};
// The reason categories of a result (docs/protocol.md), and the one of an
// operation the service found interrupted when it started.
inline constexpr std::array<const char*, 10> kMetricReasons{
    "declined", "communication", "library",  "canceled_by_operator", "canceled_by_front_end",
    "timeout",  "sales_api",     "confirmation", "journal",          "service_restart"};
inline constexpr std::array<const char*, 6> kMetricSalesApiFailures{"transport", "timeout",  "tls",
                                                                    "http_4xx",  "http_5xx", "no_id"};
inline constexpr std::array<const char*, 5> kMetricChecks{"tef_library", "pinpad", "journal", "certificate",
                                                          "settings"};
inline constexpr std::array<const char*, 6> kMetricJournalStates{"running", "approved",    "canceled",
                                                                 "unauthorized", "failed", "interrupted"};
inline constexpr std::array<const char*, 5> kMetricConnectionRefusals{"max_connections", "evicted",
                                                                      "handshake_timeout", "handshake", "origin"};
inline constexpr std::array<const char*, 3> kMetricIncomingRefusals{"message_too_large", "incoming_budget",
                                                                    "invalid_text"};

inline constexpr std::array<double, 9> kOperationBuckets{1, 2, 5, 10, 20, 30, 60, 120, 300};
inline constexpr std::array<double, 9> kSalesApiBuckets{0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};

// The index of value in list; nullopt for a value not listed.
template <size_t N>
std::optional<size_t> MetricLabelIndex(const std::array<const char*, N>& list, const std::string& value) {
  for (size_t i = 0; i < N; ++i)
    if (value == list[i]) return i;
  return std::nullopt;
}

// A histogram with fixed upper bounds (seconds).
template <size_t N>
class THistogram {
 public:
  explicit THistogram(const std::array<double, N>& bounds) : bounds_(bounds) {}
  void Observe(double seconds) {
    size_t i = 0;
    while (i < N && seconds > bounds_[i]) ++i;
    counts_[i].fetch_add(1, std::memory_order_relaxed);
    sum_.fetch_add(seconds, std::memory_order_relaxed);
  }
  const std::array<double, N>& Bounds() const { return bounds_; }
  // Observations in bucket i (not cumulative); i == N: above the last bound.
  uint64_t Count(size_t i) const { return counts_[i].load(std::memory_order_relaxed); }
  double Sum() const { return sum_.load(std::memory_order_relaxed); }

 private:
  const std::array<double, N> bounds_;
  std::array<std::atomic<uint64_t>, N + 1> counts_{};
  std::atomic<double> sum_{0};
};

// What a write looks at besides the counters: gathered by the writer's
// thread from the data module, the listener and the process (app), never by
// taking the TEF operation's slot and never by writing a file.
struct TMetricsSample {
  bool operation_running = false;
  std::array<uint64_t, kMetricJournalStates.size()> journal_operations{};
  uint64_t journal_needs_action = 0;
  bool journal_writable = false;
  // nullopt: not known yet (the PIN pad before the library's first answer).
  std::array<std::optional<bool>, kMetricChecks.size()> checks{};
  uint64_t connections = 0;
  uint64_t connections_without_session = 0;
  uint64_t sessions = 0;
  std::array<uint64_t, kMetricConnectionRefusals.size()> connections_refused{};
  std::array<uint64_t, kMetricIncomingRefusals.size()> incoming_refused{};
  std::optional<int64_t> certificate_expiry;  // unix seconds; nullopt: no readable certificate
  std::optional<uint64_t> log_lines_dropped;  // the service log's lines counted only; nullopt: no such log
  std::string version;                        // the service's
  std::string library_version;                // the TEF library's, "unknown" when it carries none
  bool simulator = false;                     // the stand-in library is the one set up
  uint64_t resident_memory_bytes = 0;
  uint64_t open_fds = 0;
  double cpu_seconds = 0;
};

class TServiceMetrics {
 public:
  TServiceMetrics();

  // ---- hooks ----
  // A "/transaction" ended (its outcome's status and reason category; an
  // unknown category is not counted), after seconds.
  void OperationEnded(const std::string& kind, const std::string& status, const std::string& reason_category,
                      double seconds);
  // An operation the journal found running when it opened: the service
  // stopped in its middle.
  void OperationInterrupted(const std::string& kind);
  // One call to the sales API: how long it took, and why it failed (none:
  // registered).
  void SalesApiCall(double seconds, std::optional<std::string> failure);
  // A set-up or function start of the TEF library.
  void LibraryCall(bool ok);
  // The library's answer to "is a PIN pad connected?".
  void PinpadAnswered(bool connected, int64_t unix_now);
  void SetStartTime(int64_t unix_seconds);

  // ---- reading ----
  uint64_t Operations(size_t kind, size_t status) const;
  uint64_t Reasons(size_t category) const;
  uint64_t SalesApiFailures(size_t reason) const;
  uint64_t LibraryCalls(bool ok) const;
  std::optional<bool> PinpadConnected() const;
  int64_t PinpadCheckedAt() const { return pinpad_checked_.load(); }

  // The whole file: every family with its HELP and TYPE lines, no timestamps.
  std::string Render(const TMetricsSample& sample) const;

  // The writer's wake-up after an operation ends: Changes() grows by one at
  // each; WaitForChange waits until it passes seen or timeout_ms passes.
  uint64_t Changes() const;
  void WaitForChange(uint64_t seen, int timeout_ms, const std::atomic<bool>& stop);
  void Wake();

 private:
  std::array<std::array<std::atomic<uint64_t>, kMetricStatuses.size()>, kMetricKinds.size()> operations_{};
  std::array<std::atomic<uint64_t>, kMetricReasons.size()> reasons_{};
  std::array<THistogram<kOperationBuckets.size()>, kMetricKinds.size()> durations_;
  THistogram<kSalesApiBuckets.size()> sales_api_duration_{kSalesApiBuckets};
  std::array<std::atomic<uint64_t>, kMetricSalesApiFailures.size()> sales_api_failures_{};
  std::array<std::atomic<uint64_t>, 2> library_calls_{};  // ok, error
  std::atomic<int64_t> last_approved_{0};
  std::atomic<int> pinpad_{-1};  // -1 unknown, 0 not connected, 1 connected
  std::atomic<int64_t> pinpad_checked_{0};
  std::atomic<int64_t> start_time_{0};

  mutable std::mutex change_mu_;
  std::condition_variable change_cv_;
  uint64_t changes_ = 0;  // guarded by change_mu_
};

// The process's metrics.
TServiceMetrics& ServiceMetrics();

// A label value as the exposition format writes it between quotes.
std::string EscapeLabelValue(const std::string& value);

}  // namespace lumora
