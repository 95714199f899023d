#pragma once
// The kinds of operation a "/transaction" asks for, and everything that
// differs between them, in one table (kOperationKinds): the request's wire
// "type", the label the metrics count it under, the library function it
// runs, whether its approvals go to the sales API, how its approved
// responses are classified and which request members it reads. Code asks
// the table; nothing compares the "type" text elsewhere. Any thread.
#include <optional>
#include <string_view>

#include "payment/tef_port.h"

namespace lumora {

enum class TOperationKind { Payment, Cancellation, Reprint };

struct TOperationKindRow {
  TOperationKind kind;
  const char* type;    // the request's "type"
  const char* metric;  // the kind label of the operation metrics
  TTefFunction::TKind function;
  // Its approvals that moved money (or reprinted a receipt) are registered
  // with the sales API; an administrative function never is.
  bool registers;
  // Every approved response is a reprint, whatever its fields say;
  // otherwise the response's own fields classify it.
  bool always_reprint;
  // The request gives an amount and instalments; otherwise those of the
  // operation before are kept (a reprint).
  bool takes_amount;
  // The request names the payer; otherwise the last payer's name is kept.
  bool names_payer;
  // The request names the cancelled payment (NSU and date).
  bool names_cancelled;
  // The request may name the sale ("sale_id").
  bool names_sale;
};

inline constexpr TOperationKindRow kOperationKinds[] = {
    {TOperationKind::Payment, "transaction", "payment", TTefFunction::TKind::Payment, true, false, true, true, false, true},
    {TOperationKind::Cancellation, "cancellation", "cancellation", TTefFunction::TKind::Cancellation, true, false, true,
     false, true, true},
    {TOperationKind::Reprint, "reprint", "reprint", TTefFunction::TKind::Reprint, true, true, false, false, false,
     false},
};

const TOperationKindRow& OperationKindRow(TOperationKind kind);
// The row of a request's "type"; nullopt for any other text (exact match).
std::optional<TOperationKind> OperationKindOfType(std::string_view type);

}  // namespace lumora
