#include "payment/operation_metrics.h"

#include "metrics/metrics.h"
#include "payment/payment.h"
#include "platform/clock.h"

namespace lumora {

TOperationMetrics::TOperationMetrics(const std::string& type)
    : kind_(type == "transaction" ? "payment" : type), started_ms_(Clock::Get().MonotonicMs()) {}

TOperationMetrics::~TOperationMetrics() {
  if (!counted_) Count("failed", "");
}

void TOperationMetrics::End(const TPayment& payment) {
  if (!payment.HasOutcome()) return;  // counted as failed when it goes
  const TJson& outcome = *payment.Outcome();
  std::string category;
  if (auto reason = outcome.find("reason"); reason != outcome.end() && reason->is_object())
    category = reason->value("category", "");
  Count(outcome.value("status", ""), category);
}

void TOperationMetrics::Count(const std::string& status, const std::string& category) {
  counted_ = true;
  const double seconds = static_cast<double>(Clock::Get().MonotonicMs() - started_ms_) / 1000.0;
  ServiceMetrics().OperationEnded(kind_, status, category, seconds);
}

}  // namespace lumora
