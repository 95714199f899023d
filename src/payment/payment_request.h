#pragma once
// TPaymentRequest: what a "/transaction" asks for, read from the request
// and checked whole before anything of the service changes
// (ReadPaymentRequest), and the error texts of that check. The operation
// in progress holds the request it runs (TTefOperation::Request). Any
// thread.
#include <cstdint>
#include <optional>
#include <string>

#include "payment/operation_kind.h"
#include "platform/datetime.h"
#include "platform/ini_file.h"
#include "tef/base/KaCliSiTefBase.h"
#include "wire/json_message.h"

namespace lumora {

// The error replies to a request that does not read.
inline constexpr const char* kErrTransactionType = "O campo type diferente de transaction";
inline constexpr const char* kErrNoCancellationNsu = "O campo \"cancellation_nsu\" não foi preenchido.";
inline constexpr const char* kErrNoTransactionDate = "O campo \"transaction_date\" não foi preenchido.";
inline constexpr const char* kErrBadTransactionDate = "O campo \"transaction_date\" não foi preenchido corretamente.";
inline constexpr const char* kErrNotAmount = "'<text>' não é um valor monetário válido";
inline constexpr const char* kErrTooManyDecimals = "O campo \"transaction_value\" tem mais de duas casas decimais.";
inline constexpr const char* kErrFieldTooLong = "O campo \"<name>\" passa de <max> caracteres.";

struct TPaymentRequest {
  TOperationKind kind = TOperationKind::Payment;
  // The front end's function code, given to the library as it came.
  int32_t operation = 0;
  Currency amount;
  int32_t installments = 0;
  std::string payer_name;
  // A cancellation: the cancelled payment's NSU and when it was paid.
  std::string cancellation_nsu;
  TDateTime cancellation_date = 0;
  std::optional<int32_t> sale_id;
  // The front end can ask for the outcome under this id later.
  std::optional<std::string> request_id;

  const TOperationKindRow& Row() const { return OperationKindRow(kind); }
};

// The request in json; nullopt for a "confirmation" (a late answer to a
// prompt, which asks for nothing). Throws std::runtime_error with the error
// reply's text: an unknown "type", a missing or too long member, a value
// that does not read, an amount above max_amount (ten-thousandths).
std::optional<TPaymentRequest> ReadPaymentRequest(const TJson& json, int64_t max_amount);

// An amount in reais as the regional settings write it ("189,23", or
// "189.23"; an exponent is read too), exactly, in ten-thousandths. Throws
// kErrNotAmount for text that is not a number, is negative or above
// max_raw, and kErrTooManyDecimals for an amount finer than a cent: it is
// never brought to a nearby amount.
int64_t AmountOf(const std::string& text, int64_t max_raw);

// max_transaction_value in ten-thousandths. The default is the largest
// amount the library's 12-character amount holds: a value that does not
// read as an amount, or passes it, takes it.
int64_t MaxTransactionValue(const TIniFile& ini);

// "yyyy-mm-dd[ hh:nn:ss...]" rearranged as "dd/mm/yyyy[ hh:nn:ss]";
// malformed input gives a text that does not read as a date.
std::string ConvertTransactionDate(const std::string& text);

}  // namespace lumora
