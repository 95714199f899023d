#pragma once
// The data module's side of the operation journal: the journal of the
// service (TServiceJournal, opened on first use beside the executable) and
// the answer to a "/transaction" whose request id the journal knows.
#include <cstdint>
#include <memory>
#include <string>

#include "dispatch/service_host.h"
#include "journal/journal.h"
#include "platform/mutex.h"
#include "transport/client_channel.h"

namespace lumora {

// Owns the journal (Journal/operations.journal beside the executable). Any
// thread; the journal guards itself once open.
class TServiceJournal {
 public:
  explicit TServiceJournal(TServiceHost& host) : FHost(host) {}
  // The journal, opened on the first call (running operations read back as
  // interrupted); never replaced afterwards.
  TOperationJournal& Get();
  // A journal that could not be opened or rewritten is tried again.
  void Retry();

 private:
  TServiceHost& FHost;
  TMutex FLock;
  std::unique_ptr<TOperationJournal> FJournal LUMORA_GUARDED_BY(FLock);
};

// A "/transaction" with a request id that must not start an operation
// (already known, or another operation runs: slot_claimed false) is
// answered here: true when answered. Only the operations of company_id are
// seen.
bool AnswerFromJournal(TOperationJournal& journal, TClientChannel* channel, int32_t company_id,
                       const std::string& request_id, const std::string& type, int32_t operation, int64_t amount,
                       bool slot_claimed);

}  // namespace lumora
