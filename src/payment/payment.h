#pragma once
// TPayment: one "/transaction" (a payment, a cancellation of an earlier
// payment or a receipt reprint) from the claim of the operation slot to its
// outcome. RunPayment creates it on the stack of the requesting
// connection's thread, which runs the whole operation (the operation makes
// a short-lived one of its own for an approval the library concludes
// outside a "/transaction"); it is built on the TEF operation in progress
// (TTefOperation), which points at it while it lives
// (TTefOperation::RunningPayment), so that the component's approval events
// of that operation reach it. It owns its copy of the sale context, its
// journal entry and its one outcome: the result that tells how the
// operation ended, set once and stored as such in the journal. Other result
// messages may reach the front end (an approval undone because a
// cancellation was pending is answered "unauthorized" before the outcome
// "canceled"); they are not the outcome. What it works with is passed in:
// the operation (and through it the TEF port, the front end's channel and
// the service log), the journal and the registrar. Operation's thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "payment/journal_ops.h"
#include "payment/outcome.h"
#include "payment/payment_request.h"
#include "payment/registrar.h"
#include "payment/sale_context.h"
#include "tef/facade/KaCliSiTef.h"
#include "wire/json_message.h"

namespace lumora {

class TTefOperation;

// Runs one "/transaction" on operation, which the requesting connection
// has bound (the operation slot is held), for sale, with the journal and
// registrar of that binding: keeps the sale as the operation's last,
// journals the operation before the library is called (a request without
// an id under an id of the service's own), begins the operation, runs the
// library's function, turns whatever escapes it into the one outcome,
// counts it in the metrics. False, with nothing started, when the request
// has an id and its journal line cannot be written: the caller answers so.
bool RunPayment(TTefOperation& operation, const TPaymentRequest& request, const TSaleContext& sale,
                int64_t orphan_timeout_ms);

// An id of the service's own ("service:<uuid>") for an operation no front
// end named.
std::string ServiceRequestId();

class TPayment {
 public:
  // Becomes the operation's running payment until destroyed (there is
  // never more than one: the operation slot is held meanwhile). journal:
  // where its entry goes (null: none); registrar: how its approvals are
  // registered with the sales API.
  TPayment(TTefOperation& operation, TOperationJournal* journal, TRegistrar registrar, TSaleContext sale);
  ~TPayment();
  TPayment(const TPayment&) = delete;
  TPayment& operator=(const TPayment&) = delete;

  const TSaleContext& Sale() const { return sale_; }

  // Journals the operation under entry (sale and company taken from Sale())
  // before the library is called. False, with nothing journaled, when the
  // journal cannot be written: the operation must not start.
  bool BeginJournal(TJournalEntry entry);
  // The same for an operation that must be journaled whatever its request
  // (an approval the library concludes outside a "/transaction"): when the
  // line cannot be written, every money step's JournalStep refuses.
  void RequireJournal(TJournalEntry entry);
  // The money step's line, when journaled (true otherwise). False when it is
  // not on disk: the step must not be taken.
  bool JournalStep(const char* step, const TOutcome* result = nullptr);

  // The result that is the operation's outcome. The first one set stays: a
  // later one (logged) is sent but is not the outcome.
  void SetOutcome(const TOutcome& result);
  bool HasOutcome() const { return outcome_.has_value(); }
  const std::optional<TOutcome>& Outcome() const { return outcome_; }
  // An error reply sent to the front end during the operation.
  void NoteError(const std::string& text);

  // The end of the operation once the library call has returned: unless a
  // transaction was concluded and not cancelled, the pending ones are
  // cancelled and the failure result is sent, as the outcome when none was
  // set ("canceled" after an approval undone for a pending cancellation).
  void ConcludeOperation();

  // ---- The approval (result.cpp, sales_callback.cpp) ----
  // The component's event after the library approved: builds the result,
  // registers it with the sales API, confirms it in the library (or undoes
  // it) and sends it as the outcome.
  void KaCliSiTefDepoisConfirmarTransacoes(TKaCliSiTefRespostasPendentes& RespostasPendentes);
  // Registers the result with the sales API; its first entry gets
  // "payment_id" and "company_id". False when the registration failed.
  bool PostSalesCallback(TOutcome& Result);
  // One "transaction_data" entry for a pending response.
  TJson ResultEntry(const TKaCliSiTefResp& R);
  // What an approved response is: money that moved (a payment or a
  // cancellation of one), a receipt reprint, or another function of the
  // library (administrative menu, communication test, PIN pad check).
  enum class TResultKind { Payment, Cancellation, Reprint, Other };
  TResultKind ResultKind(const TKaCliSiTefResp& R);

 private:
  TTefOperation& operation_;
  TOperationJournal* const journal_store_;
  const TRegistrar registrar_;
  const TSaleContext sale_;
  std::optional<TOutcome> outcome_;
  std::optional<TJournaledOperation> journal_;
  bool journal_required_ = false;
};

}  // namespace lumora
