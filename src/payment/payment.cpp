#include "payment/payment.h"

#include <cassert>
#include <exception>

#include "wire/json_writer.h"

#include "payment/operation_host.h"
#include "payment/tef_operation.h"

namespace lumora {

namespace {
const char* const kFailureMessage = "Transação TEF não realizada.";
}  // namespace

TPayment::TPayment(TOperationHost& host, TSaleContext sale) : host_(host), sale_(std::move(sale)) {
  host_.Operation().SetRunningPayment(this);
}

TPayment::~TPayment() {
  host_.Operation().SetRunningPayment(nullptr);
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
  journal_.emplace(host_, std::move(entry));
  if (journal_->Begin()) return true;
  journal_.reset();
  return false;
}

void TPayment::RequireJournal(TJournalEntry entry) {
  journal_required_ = true;
  if (!BeginJournal(std::move(entry))) host_.GravaLog("Diário de operações: não foi possível registrar uma aprovação concluída fora de uma transação.");
}

bool TPayment::JournalStep(const char* step, const TJson* result) {
  if (!journal_) return !journal_required_;
  return journal_->Step(step, result);
}

void TPayment::SetOutcome(const TJson& result) {
  // The library may hand over an approval recovered from an earlier run
  // while it starts up inside this operation: the first approval stays the
  // outcome, as the journal has always kept it.
  if (outcome_) {
    host_.GravaLog("Resultado adicional da operação TEF enviado; o primeiro continua sendo o resultado da operação.");
    return;
  }
  outcome_ = result;
  if (journal_) journal_->SetResult(result);
}

void TPayment::NoteError(const std::string& text) {
  if (journal_) journal_->NoteError(TJson{{"type", "error"}, {"message", text}});
}

void TPayment::ConcludeOperation() {
  TOperationState& op = host_.Operation().State();
  if (!op.Cancelado() && op.Concluido()) return;
  TTefPort& port = host_.Port();
  try {
    if (port.Initialised()) port.CancelPending();
  } catch (const std::exception& e) {
    // The outcome below is sent all the same.
    host_.GravaLog(std::string("Cancelamento das transações pendentes falhou: ") + e.what());
  }
  TJson result = TJson::object();
  result["type"] = "result";
  result["status"] = op.Cancelado() ? "canceled" : "unauthorized";
  result["message"] = kFailureMessage;
  result["reason"] = host_.Operation().FailureReason();
  // An approval already concluded stands (a connection that ended after it
  // marks the operation cancelled): this result then goes to a front end
  // that is gone, and is not the outcome.
  if (HasOutcome()) {
    host_.Operation().SendOperationMessage(JsonWrite(result));
  } else {
    host_.Operation().SendOutcome(result);
  }
}

}  // namespace lumora
