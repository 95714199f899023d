// One "/transaction" from the claimed operation slot to its outcome
// (RunPayment), and the payment's journal entry and outcome.
#include "payment/payment.h"

#include <cassert>
#include <exception>

#include "payment/operation_metrics.h"
#include "payment/tef_operation.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/guid.h"
#include "platform/strings.h"
#include "wire/json_writer.h"

namespace lumora {

namespace {
const char* const kFailureMessage = "Transação TEF não realizada.";
}  // namespace

std::string ServiceRequestId() {
  std::optional<Guid> guid = NewGuid();
  return "service:" + LowerCase(guid ? GuidToString(*guid) : std::string());
}

// ---- The operation's request and sale ----

void TTefOperation::Begin(const TPaymentRequest& request, int64_t orphan_timeout_ms) {
  FRequest = request;
  FState.Begin(request.request_id.has_value(), orphan_timeout_ms);
}

TSaleContext TTefOperation::LastSale() {
  TMutexLock lock(FSaleLock);
  return FLastSale;
}

void TTefOperation::KeepSale(const TSaleContext& sale) {
  TMutexLock lock(FSaleLock);
  FLastSale = sale;
}

void TTefOperation::SetRunningPayment(TPayment* payment) {
  assert((!FPayment || !payment) && "no nested payment");
  FPayment = payment;
}

// ---- The run ----

bool RunPayment(TTefOperation& operation, const TPaymentRequest& request, const TSaleContext& sale,
                int64_t orphan_timeout_ms) {
  const TOperationKindRow& kind = request.Row();
  operation.KeepSale(sale);
  const TOperationBinding binding = operation.Binding();
  TOperationMetrics counted(kind);
  TPayment payment(operation, binding.journal, binding.registrar, sale);
  // Journaled before the library is called, with what settling after a
  // crash needs. An operation the front end named does not start when its
  // line cannot be written; one it did not name (id of the service's own,
  // never asked for by a front end) goes on as it always has.
  const TDateTime fiscal_start = Clock::Get().Now();
  {
    TTefPort& port = operation.Port();
    const TFiscalStart fiscal = FiscalStart(fiscal_start);
    TJournalEntry entry;
    entry.requestId = request.request_id ? *request.request_id : ServiceRequestId();
    entry.type = kind.type;
    entry.operation = request.operation;
    entry.amount = request.amount.Raw();
    entry.fiscalDocument = fiscal.document;
    entry.fiscalDate = fiscal.date;
    entry.fiscalTime = fiscal.time;
    entry.storeCode = AnsiToUtf8(port.StoreCode());
    entry.terminal = AnsiToUtf8(port.TerminalNumber());
    entry.gateway = AnsiToUtf8(port.GatewayAddress());
    if (!payment.BeginJournal(std::move(entry)) && request.request_id) return false;
  }
  operation.Begin(request, orphan_timeout_ms);
  TOperationState& op = operation.State();
  try {
    const TPaymentRequest& running = operation.Request();
    TTefFunction function;
    function.kind = kind.function;
    function.operation = running.operation;
    function.amount = running.amount.Raw();
    function.document = payment.Sale().fVenda_Id;
    function.installments = running.installments;
    function.nsu = running.cancellation_nsu;
    function.date = running.cancellation_date;
    function.fiscal_start = fiscal_start;
    operation.Port().Run(function);
  } catch (const std::exception& e) {
    // Whatever the library call let escape, the operation still ends with
    // one outcome below; an approval already concluded stands.
    operation.SendOperationError(e.what());
    if (!(op.Concluido() && payment.HasOutcome())) {
      op.MarkCancelled();
      op.SetReason({kReasonLibrary, std::nullopt, e.what()});
    }
  }
  payment.ConcludeOperation();
  counted.End(payment);
  assert(payment.HasOutcome() && "every operation ends with one outcome");
  return true;
}

// ---- TPayment ----

TPayment::TPayment(TTefOperation& operation, TOperationJournal* journal, TRegistrar registrar, TSaleContext sale)
    : operation_(operation), journal_store_(journal), registrar_(std::move(registrar)), sale_(std::move(sale)) {
  operation_.SetRunningPayment(this);
}

TPayment::~TPayment() {
  operation_.SetRunningPayment(nullptr);
  // The journal entry's final state is written when journal_ goes, after
  // the outcome is known.
}

bool TPayment::BeginJournal(TJournalEntry entry) {
  assert(!journal_ && "one journal entry per operation");
  if (!journal_store_) return false;
  entry.saleId = sale_.fVenda_Id;
  entry.companyId = sale_.fEmpresa_Id;
  journal_.emplace(*journal_store_, [this](const std::string& line) { operation_.GravaLog(line); }, std::move(entry));
  if (journal_->Begin()) return true;
  journal_.reset();
  return false;
}

void TPayment::RequireJournal(TJournalEntry entry) {
  journal_required_ = true;
  if (!BeginJournal(std::move(entry)))
    operation_.GravaLog("Diário de operações: não foi possível registrar uma aprovação concluída fora de uma transação.");
}

bool TPayment::JournalStep(const char* step, const TOutcome* result) {
  if (!journal_) return !journal_required_;
  return journal_->Step(step, result);
}

void TPayment::SetOutcome(const TOutcome& result) {
  // The library may hand over an approval recovered from an earlier run
  // while it starts up inside this operation: the first approval stays the
  // outcome, as the journal has always kept it.
  if (outcome_) {
    operation_.GravaLog("Resultado adicional da operação TEF enviado; o primeiro continua sendo o resultado da operação.");
    return;
  }
  outcome_ = result;
  if (journal_) journal_->SetResult(result);
}

void TPayment::NoteError(const std::string& text) {
  if (journal_) journal_->NoteError(TJson{{"type", "error"}, {"message", text}});
}

void TPayment::ConcludeOperation() {
  TOperationState& op = operation_.State();
  if (!op.Cancelado() && op.Concluido()) return;
  TTefPort& port = operation_.Port();
  try {
    if (port.Initialised()) port.CancelPending();
  } catch (const std::exception& e) {
    // The outcome below is sent all the same.
    operation_.GravaLog(std::string("Cancelamento das transações pendentes falhou: ") + e.what());
  }
  const TOutcome result = TOutcome::Failure(op.Cancelado() ? TOutcomeStatus::Canceled : TOutcomeStatus::Unauthorized,
                                            kFailureMessage, operation_.FailureReason());
  // An approval already concluded stands (a connection that ended after it
  // marks the operation cancelled): this result then goes to a front end
  // that is gone, and is not the outcome.
  if (HasOutcome()) {
    operation_.SendOperationMessage(JsonWrite(result.Wire()));
  } else {
    operation_.SendOutcome(result);
  }
}

}  // namespace lumora
