#pragma once
// TOperationMetrics: counts one "/transaction" in the service's metrics
// (metrics/metrics.h) when it ends: its kind, the status and reason of its
// outcome, its duration. Made by RunPayment once the operation slot is
// claimed; End gives the payment's outcome. One that goes without End (the
// journal refused the operation before it started, or the route left early)
// counts as "failed". Operation's thread only.
#include <cstdint>
#include <string>

#include "payment/operation_kind.h"

namespace lumora {

class TPayment;

class TOperationMetrics {
 public:
  explicit TOperationMetrics(const TOperationKindRow& kind);
  ~TOperationMetrics();
  TOperationMetrics(const TOperationMetrics&) = delete;
  TOperationMetrics& operator=(const TOperationMetrics&) = delete;

  void End(const TPayment& payment);

 private:
  void Count(const std::string& status, const std::string& category);

  const std::string kind_;
  const int64_t started_ms_;
  bool counted_ = false;
};

}  // namespace lumora
