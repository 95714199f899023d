#pragma once
// TJournaledOperation: the journal's view of one "/transaction" that carries
// a request id, on the stack of the operation's thread for the whole
// operation. Begin writes the "running" entry before the library is called;
// the money steps (TDmSitef::JournalStep) and every "result" and error reply
// sent on this thread are recorded; the destructor writes the final state.
// A result or error reply is recorded before it is sent, so one the front
// end never got (its connection had gone) is in the journal all the same.
// The stored result is the approval when there was one, else the last result.
#include <string>

#include "dispatch/journal.h"

namespace lumora {

class TDmSitef;

class TJournaledOperation {
 public:
  TJournaledOperation(TDmSitef& dm, TJournalEntry entry);
  ~TJournaledOperation();
  TJournaledOperation(const TJournaledOperation&) = delete;
  TJournaledOperation& operator=(const TJournaledOperation&) = delete;

  // Writes the running entry and makes this the calling thread's journaled
  // operation. False (nothing recorded) when the journal cannot be written.
  bool Begin();
  // False when the step's line is not on disk.
  bool Step(const char* step, const TJson* result);
  // A message about to be sent on this thread's connection.
  void NoteMessage(const std::string& message);

  // The calling thread's journaled operation, or null.
  static TJournaledOperation* Current();

 private:
  bool Write();
  // The state the operation ends in, from what was sent.
  std::string FinalState() const;

  TDmSitef& dm_;
  TJournalEntry entry_;
  bool begun_ = false;
};

}  // namespace lumora
