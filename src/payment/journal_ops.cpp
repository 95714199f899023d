// The journal entry of one "/transaction" with a request id: journaled from
// before the library is called until its final state.
#include "payment/journal_ops.h"

#include <exception>

#include "payment/operation_host.h"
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

TJournaledOperation::TJournaledOperation(TOperationHost& host, TJournalEntry entry) : host_(host), entry_(std::move(entry)) {}

bool TJournaledOperation::Begin() {
  const TDateTime now = Clock::Get().Now();
  entry_.state = kJournalRunning;
  entry_.step = kStepStarted;
  entry_.startedUnix = LocalToUnix(now);
  entry_.started = FormatDateTime("yyyy-mm-dd hh:nn:ss", now);
  if (!host_.Journal().Write(entry_, entry_.startedUnix)) return false;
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
  if (entry_.result) {
    const std::string status = entry_.result->value("status", "");
    if (status == kJournalApproved) return kJournalApproved;
    if (status == kJournalUnauthorized) return kJournalUnauthorized;
    return kJournalCanceled;
  }
  // Ended by an error reply before anything was approved. Without any answer,
  // or past the approval without a result, nobody was told the outcome.
  if (!entry_.errors.empty() && entry_.step == kStepStarted) return kJournalFailed;
  return kJournalInterrupted;
}

bool TJournaledOperation::Write() {
  if (host_.Journal().Write(entry_, NowUnix())) return true;
  host_.GravaLog("Diário de operações: não foi possível gravar a operação " + entry_.requestId + " (etapa " +
               entry_.step + ").");
  return false;
}

bool TJournaledOperation::Step(const char* step, const TJson* result) {
  final_written_ = false;
  entry_.step = step;
  if (entry_.step == kStepConfirmed) entry_.library = "confirmed";
  if (entry_.step == kStepUndone) entry_.library = "undone";
  if (result) {
    // From the approval on the line carries the result, so that settling
    // after a crash has one to give.
    entry_.approved = *result;
    auto data = result->find("transaction_data");
    if (data != result->end() && data->is_array() && !data->empty() && (*data)[0].is_object()) {
      const TJson& first = (*data)[0];
      if (auto id = first.find("payment_id"); id != first.end() && id->is_number_integer())
        entry_.paymentId = id->get<int64_t>();
      if (auto nsu = first.find("nsu_code"); nsu != first.end() && nsu->is_string() && !nsu->empty())
        entry_.nsu = nsu->get<std::string>();
    }
  }
  return Write();
}

void TJournaledOperation::SetResult(const TJson& result) {
  entry_.result = result;
  entry_.state = FinalState();
  final_written_ = begun_ && Write();
}

void TJournaledOperation::NoteError(TJson error) {
  final_written_ = false;
  entry_.errors.push_back(std::move(error));
  if (entry_.errors.size() > TJournalEntry::kMaxErrors) entry_.errors.erase(entry_.errors.begin());
}

}  // namespace lumora
