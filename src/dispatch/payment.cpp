#include "dispatch/payment.h"

#include <cassert>

#include "dispatch/dm_sitef.h"

namespace lumora {

TPayment::TPayment(TDmSitef& dm, TSaleContext sale) : dm_(dm), sale_(std::move(sale)) {
  dm_.Operation().SetRunningPayment(this);
}

TPayment::~TPayment() {
  dm_.Operation().SetRunningPayment(nullptr);
  // The journal entry's final state is written when journal_ goes, after
  // the outcome is known.
}

void TTefOperation::SetRunningPayment(TPayment* payment) {
  assert((!FPayment || !payment) && "no nested payment");
  FPayment = payment;
}

bool TPayment::BeginJournal(TJournalEntry entry) {
  assert(!journal_ && "one journal entry per operation");
  entry.saleId = sale_.fVenda_Id;
  entry.companyId = sale_.fEmpresa_Id;
  journal_.emplace(dm_, std::move(entry));
  if (journal_->Begin()) return true;
  journal_.reset();
  return false;
}

bool TPayment::JournalStep(const char* step, const TJson* result) { return !journal_ || journal_->Step(step, result); }

void TPayment::SetOutcome(const TJson& result) {
  // The library may hand over an approval recovered from an earlier run
  // while it starts up inside this operation: the first approval stays the
  // outcome, as the journal has always kept it.
  if (outcome_) {
    dm_.GravaLog("Resultado adicional da operação TEF enviado; o primeiro continua sendo o resultado da operação.");
    return;
  }
  outcome_ = result;
  if (journal_) journal_->SetResult(result);
}

void TPayment::NoteError(const std::string& text) {
  if (journal_) journal_->NoteError(TJson{{"type", "error"}, {"message", text}});
}

}  // namespace lumora
