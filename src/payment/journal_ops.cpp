// The journal entry of one "/transaction" with a request id: journaled from
// before the library is called until its final state.
#include "payment/journal_ops.h"

#include <exception>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "wire/json_writer.h"

namespace lumora {

namespace {

int64_t NowUnix() { return LocalToUnix(Clock::Get().Now()); }

}  // namespace

// ---- TJournaledOperation ----

TJournaledOperation::TJournaledOperation(TOperationJournal& journal, std::function<void(const std::string&)> log,
                                         TJournalEntry entry)
    : journal_(journal), log_(std::move(log)), entry_(std::move(entry)) {}

bool TJournaledOperation::Begin() {
  const TDateTime now = Clock::Get().Now();
  entry_.state = kJournalRunning;
  entry_.step = kStepStarted;
  entry_.startedUnix = LocalToUnix(now);
  entry_.started = FormatDateTime("yyyy-mm-dd hh:nn:ss", now);
  if (!journal_.Write(entry_, entry_.startedUnix)) return false;
  begun_ = true;
  return true;
}

TJournaledOperation::~TJournaledOperation() {
  if (!begun_ || final_written_) return;
  try {
    entry_.state = FinalState();
    Write();
  } catch (const std::exception&) {
    // Nothing may escape the end of an operation; the entry then reads as
    // interrupted at the next start.
  }
}

std::string TJournaledOperation::FinalState() const {
  if (status_) {
    switch (*status_) {
      case TOutcomeStatus::Approved: return kJournalApproved;
      case TOutcomeStatus::Unauthorized: return kJournalUnauthorized;
      case TOutcomeStatus::Canceled: return kJournalCanceled;
    }
  }
  // Ended by an error reply before anything was approved. Without any answer,
  // or past the approval without a result, nobody was told the outcome.
  if (!entry_.errors.empty() && entry_.step == kStepStarted) return kJournalFailed;
  return kJournalInterrupted;
}

bool TJournaledOperation::Write() {
  if (journal_.Write(entry_, NowUnix())) return true;
  if (log_) log_("Diário de operações: não foi possível gravar a operação " + entry_.requestId + " (etapa " +
               entry_.step + ").");
  return false;
}

bool TJournaledOperation::Step(const char* step, const TOutcome* result) {
  final_written_ = false;
  entry_.step = step;
  if (entry_.step == kStepConfirmed) entry_.library = "confirmed";
  if (entry_.step == kStepUndone) entry_.library = "undone";
  if (result) {
    // From the approval on the line carries the result, so that settling
    // after a crash has one to give.
    entry_.approved = result->Wire();
    if (result->PaymentId()) entry_.paymentId = *result->PaymentId();
    if (std::string nsu = result->Nsu(); !nsu.empty()) entry_.nsu = std::move(nsu);
  }
  return Write();
}

void TJournaledOperation::SetResult(const TOutcome& result) {
  entry_.result = result.Wire();
  status_ = result.Status();
  entry_.state = FinalState();
  final_written_ = begun_ && Write();
}

void TJournaledOperation::NoteError(TJson error) {
  final_written_ = false;
  entry_.errors.push_back(std::move(error));
  if (entry_.errors.size() > TJournalEntry::kMaxErrors) entry_.errors.erase(entry_.errors.begin());
}

}  // namespace lumora
