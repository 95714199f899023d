#pragma once
// TJournaledOperation: the journal's view of one "/transaction" that carries
// a request id, owned by its TPayment for the whole operation (operation's
// thread). Begin writes the "running" entry before the library is called;
// the money steps, the operation's outcome and its error replies are
// recorded (before they are sent, so one the front end never got is in the
// journal all the same); the outcome's line, with the final state its status
// gives, is written before the outcome is sent, and the destructor writes the
// final state again only when something changed after it. The payment id,
// NSU and final state come from the typed results (TOutcome); the lines
// keep the result messages as the front end got them, for a replay.
#include <string>

#include <functional>

#include "journal/journal.h"
#include "payment/outcome.h"

namespace lumora {

class TJournaledOperation {
 public:
  // journal outlives this entry; log gets the line of a write that failed.
  TJournaledOperation(TOperationJournal& journal, std::function<void(const std::string&)> log, TJournalEntry entry);
  ~TJournaledOperation();
  TJournaledOperation(const TJournaledOperation&) = delete;
  TJournaledOperation& operator=(const TJournaledOperation&) = delete;

  // Writes the running entry. False (nothing recorded) when the journal
  // cannot be written.
  bool Begin();
  // False when the step's line is not on disk.
  // result: the approval's result as it stands at this step.
  bool Step(const char* step, const TOutcome* result);
  // The operation's outcome (its result message), about to be sent: its
  // final line is written now, so that a front end never holds an outcome
  // the journal lacks.
  void SetResult(const TOutcome& result);
  // An error reply about to be sent; the journal keeps the last few.
  void NoteError(TJson error);

 private:
  bool Write();
  // The state the operation ends in, from what was sent.
  std::string FinalState() const;

  TOperationJournal& journal_;
  const std::function<void(const std::string&)> log_;
  TJournalEntry entry_;
  // The status of the outcome, once set.
  std::optional<TOutcomeStatus> status_;
  bool begun_ = false;
  // The final line is on disk and nothing changed since.
  bool final_written_ = false;
};

}  // namespace lumora
