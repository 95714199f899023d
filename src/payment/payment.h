#pragma once
// TPayment: one "/transaction" (a payment, a cancellation of an earlier
// payment or a receipt reprint) from the claim of the operation slot to its
// outcome. StartTransaction creates it on the stack of the requesting
// connection's thread, which runs the whole operation (TDmSitef::ToPayment
// makes a short-lived one for an approval the library concludes on its own
// outside a "/transaction"); it is built on the TEF operation in progress
// (TTefOperation), which points at it while it lives
// (TTefOperation::RunningPayment), so that the component's approval events
// of that operation reach it. It owns its copy of the
// sale context, its journal entry (when the request carries an id) and its
// one outcome: the result message that tells how the operation ended, set
// once and stored as such in the journal. Other result messages may reach
// the front end (an approval undone because a cancellation was pending is
// answered "unauthorized" before the outcome "canceled"); they are not the
// outcome. Operation's thread only.
//
// The component's events that conclude the operation come here through the
// data module's wiring (TDmSitef::WireEvents), which hands them to the
// running payment; the prompts and the poll go to the operation.
#include <cstdint>
#include <optional>
#include <string>

#include "payment/journal_ops.h"
#include "payment/sale_context.h"
#include "tef/facade/KaCliSiTef.h"
#include "wire/json_message.h"

namespace lumora {

class TOperationHost;

class TPayment {
 public:
  // Becomes the operation's running payment until destroyed (there is
  // never more than one: the operation slot is held meanwhile).
  TPayment(TOperationHost& host, TSaleContext sale);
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
  bool JournalStep(const char* step, const TJson* result = nullptr);

  // The result message that is the operation's outcome. The first one set
  // stays: a later one (logged) is sent but is not the outcome.
  void SetOutcome(const TJson& result);
  bool HasOutcome() const { return outcome_.has_value(); }
  const std::optional<TJson>& Outcome() const { return outcome_; }
  // An error reply sent to the front end during the operation.
  void NoteError(const std::string& text);

  // The end of the operation once the library call has returned
  // (transaction.cpp): unless a transaction was concluded and not
  // cancelled, the pending ones are cancelled and the failure result is
  // sent, as the outcome when none was set ("canceled" after an approval
  // undone for a pending cancellation).
  void ConcludeOperation();

  // ---- The approval (result.cpp, sales_callback.cpp) ----
  // The component's event after the library approved: builds the result,
  // registers it with the sales API, confirms it in the library (or undoes
  // it) and sends it as the outcome.
  void KaCliSiTefDepoisConfirmarTransacoes(TKaCliSiTefRespostasPendentes& RespostasPendentes);
  // Registers the result with the sales API; adds "payment_id" and
  // "company_id" to its first entry. False when the registration failed.
  bool PostSalesCallback(TJson& Result);
  // Replaces member Name of the first "transaction_data" entry (moved to its
  // end); false when there is no such entry.
  static bool SetTransactionDataField(TJson& Result, const std::string& Name, int64_t Value);
  // One "transaction_data" entry for a pending response.
  TJson ResultEntry(const TKaCliSiTefResp& R);
  // What an approved response is: money that moved (a payment or a
  // cancellation of one), a receipt reprint, or another function of the
  // library (administrative menu, communication test, PIN pad check).
  enum class TResultKind { Payment, Cancellation, Reprint, Other };
  TResultKind ResultKind(const TKaCliSiTefResp& R);

 private:
  TOperationHost& host_;
  const TSaleContext sale_;
  std::optional<TJson> outcome_;
  std::optional<TJournaledOperation> journal_;
  bool journal_required_ = false;
};

}  // namespace lumora
