/*
 * Builds the typed result of a TEF operation and renders it as the front end's "result" message.
 * Approval and Failure are the only constructors. SetRegistration then writes the sales API's ids
 * into the first transaction entry, and Undone turns an approval into a cancellation while its
 * entries stay. Wire chooses the members by status and by whether entries exist.
 */
#include "payment/outcome.h"

#include "wire/json_writer.h"

namespace lumora {

const char* OutcomeStatusText(TOutcomeStatus status) {
  switch (status) {
    case TOutcomeStatus::Approved: return "approved";
    case TOutcomeStatus::Unauthorized: return "unauthorized";
    case TOutcomeStatus::Canceled: return "canceled";
  }
  // Reached only for a value outside the enum, which then reads as canceled.
  return "canceled";
}

TJson ReasonJson(const TOperationState::TReason& reason) {
  TJson json = TJson::object();
  json["category"] = reason.category;
  if (reason.code) json["code"] = *reason.code;
  json["text"] = reason.text;
  return json;
}

TOutcome TOutcome::Approval(std::string message, TJson transaction_data) {
  TOutcome o;
  o.status_ = TOutcomeStatus::Approved;
  o.message_ = std::move(message);
  o.data_ = std::move(transaction_data);
  return o;
}

TOutcome TOutcome::Failure(TOutcomeStatus status, std::string message, TOperationState::TReason reason) {
  TOutcome o;
  o.status_ = status;
  o.message_ = std::move(message);
  o.reason_ = std::move(reason);
  return o;
}

std::string TOutcome::Nsu() const {
  // Anything but a non-empty array whose first element is an object has no NSU; a non-string
  // "nsu_code" also gives "".
  if (!data_.is_array() || data_.empty() || !data_[0].is_object()) return "";
  auto nsu = data_[0].find("nsu_code");
  return nsu != data_[0].end() && nsu->is_string() ? nsu->get<std::string>() : "";
}

void TOutcome::SetRegistration(int64_t payment_id, int64_t company_id) {
  if (!data_.is_array() || data_.empty() || !data_[0].is_object()) return;
  TJson& first = data_[0];
  // Erasing before assigning re-inserts an existing key instead of overwriting it in place, so in
  // an insertion-ordered object it lands last.
  first.erase("payment_id");
  first["payment_id"] = payment_id;
  first.erase("company_id");
  first["company_id"] = company_id;
  // Set only when an entry took the ids, so PaymentId stays empty when there is no entry.
  payment_id_ = payment_id;
}

void TOutcome::Undone(std::string message, TOperationState::TReason reason) {
  status_ = TOutcomeStatus::Canceled;
  message_ = std::move(message);
  reason_ = std::move(reason);
}

TJson TOutcome::Wire() const {
  TJson json = TJson::object();
  json["type"] = "result";
  if (status_ == TOutcomeStatus::Approved) {
    json["status"] = OutcomeStatusText(status_);
    json["message"] = message_;
    json["transaction_data"] = data_;
    return json;
  }
  // A Failure leaves data_ null, so only an approval later Undone carries "transaction_data" here.
  if (!data_.is_null()) json["transaction_data"] = data_;
  json["status"] = OutcomeStatusText(status_);
  json["message"] = message_;
  if (reason_) json["reason"] = ReasonJson(*reason_);
  return json;
}

}  // namespace lumora
