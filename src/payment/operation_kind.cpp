/*
 * Finds rows of kOperationKinds by kind or by wire "type", scanning the table in order.
 */
#include "payment/operation_kind.h"

#include <cassert>

namespace lumora {

const TOperationKindRow& OperationKindRow(TOperationKind kind) {
  for (const TOperationKindRow& row : kOperationKinds)
    if (row.kind == kind) return row;
  // Reached only for a kind with no row; without asserts it falls back to the first row.
  assert(false && "every kind has its row");
  return kOperationKinds[0];
}

std::optional<TOperationKind> OperationKindOfType(std::string_view type) {
  for (const TOperationKindRow& row : kOperationKinds)
    if (type == row.type) return row.kind;
  return std::nullopt;
}

}  // namespace lumora
