/*
 * Times one operation on the monotonic clock from construction and reports it once to
 * ServiceMetrics. End takes the status and reason from the outcome; otherwise the destructor
 * reports "failed".
 */
#include "payment/operation_metrics.h"

#include "metrics/metrics.h"
#include "payment/payment.h"
#include "platform/clock.h"

namespace lumora {

TOperationMetrics::TOperationMetrics(const TOperationKindRow& kind)
    : kind_(kind.metric), started_ms_(Clock::Get().MonotonicMs()) {}

TOperationMetrics::~TOperationMetrics() {
  if (!counted_) Count("failed", "");
}

void TOperationMetrics::End(const TPayment& payment) {
  if (!payment.HasOutcome()) return;  // counted as failed when it goes
  const TOutcome& outcome = *payment.Outcome();
  // The category is "" when the outcome carries no reason.
  Count(OutcomeStatusText(outcome.Status()), outcome.Reason() ? outcome.Reason()->category : "");
}

void TOperationMetrics::Count(const std::string& status, const std::string& category) {
  counted_ = true;
  // Elapsed milliseconds as seconds, for example 2500 ms gives 2.5.
  const double seconds = static_cast<double>(Clock::Get().MonotonicMs() - started_ms_) / 1000.0;
  ServiceMetrics().OperationEnded(kind_, status, category, seconds);
}

}  // namespace lumora
