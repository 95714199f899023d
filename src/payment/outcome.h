#pragma once
// TOutcome: a "result" message of a TEF operation, typed: its status, its
// message, why it failed, and for an approval the entries of
// "transaction_data" with what the journal keeps of them (the payment id
// the sales API gave, the host's NSU). Wire() is the message exactly as the
// front end gets it: an approval {type, status, message, transaction_data};
// an approval undone {type, transaction_data, status, message, reason}; no
// approval {type, status, message, reason}. Operation's thread.
#include <cstdint>
#include <optional>
#include <string>

#include "payment/operation_state.h"
#include "wire/json_message.h"

namespace lumora {

enum class TOutcomeStatus { Approved, Unauthorized, Canceled };
// "approved", "unauthorized", "canceled".
const char* OutcomeStatusText(TOutcomeStatus status);

// The "reason" member of a result: {category, code (when known), text}.
TJson ReasonJson(const TOperationState::TReason& reason);

class TOutcome {
 public:
  // An approval: its entries, one per approved response.
  static TOutcome Approval(std::string message, TJson transaction_data);
  // An operation that ended without an approval.
  static TOutcome Failure(TOutcomeStatus status, std::string message, TOperationState::TReason reason);

  TOutcomeStatus Status() const { return status_; }
  const std::string& Message() const { return message_; }
  const std::optional<TOperationState::TReason>& Reason() const { return reason_; }
  // The first entry's payment id, once a registration set it (0 when it failed).
  const std::optional<int64_t>& PaymentId() const { return payment_id_; }
  // The first entry's "nsu_code" ("" when it has none).
  std::string Nsu() const;
  const TJson& TransactionData() const { return data_; }

  // The registration's answer, written into the first entry (at its end):
  // "payment_id" and "company_id". Nothing without an entry.
  void SetRegistration(int64_t payment_id, int64_t company_id);
  // The approval was undone: "canceled" with message and reason.
  void Undone(std::string message, TOperationState::TReason reason);

  TJson Wire() const;

 private:
  TOutcomeStatus status_ = TOutcomeStatus::Canceled;
  std::string message_;
  std::optional<TOperationState::TReason> reason_;
  std::optional<int64_t> payment_id_;
  TJson data_;  // null: no "transaction_data"
};

}  // namespace lumora
