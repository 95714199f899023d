#pragma once
// TOperationJournal: the service's record of every TEF operation started
// with a request id, so that a retried request is answered instead of run
// twice and a lost result can be asked for later ("/transaction/status").
//
// Format: one JSON object per line, each the whole state of one operation at
// that moment; at reading, the last line of a request id wins. Every Write
// is on disk (through TJournalStore) before it returns. A line that does not
// read (the process died while writing it) is skipped and logged.
//
// Bound: every operation of the last kKeepDays days and at least the last
// kKeepAtLeast; never more than kKeepAtMost; the store is rewritten with one
// line per kept operation at Open and whenever it has grown to about twice
// that.
//
// Owned by the data module; any thread (one lock; a write holds it while the
// line goes to disk, which takes milliseconds, never a TEF operation).
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/journal_store.h"
#include "platform/mutex.h"
#include "wire/json_message.h"

namespace lumora {

// States of a journaled operation.
inline constexpr const char* kJournalRunning = "running";
inline constexpr const char* kJournalApproved = "approved";
inline constexpr const char* kJournalCanceled = "canceled";
inline constexpr const char* kJournalUnauthorized = "unauthorized";
inline constexpr const char* kJournalFailed = "failed";
inline constexpr const char* kJournalInterrupted = "interrupted";
inline constexpr const char* kJournalUnknown = "unknown";  // only in a status answer

// Money steps, in the order an operation can reach them.
inline constexpr const char* kStepStarted = "started";
inline constexpr const char* kStepApproved = "approved";
inline constexpr const char* kStepRegistered = "registered";
inline constexpr const char* kStepRegistrationFailed = "registration_failed";
inline constexpr const char* kStepConfirmed = "confirmed";
inline constexpr const char* kStepUndone = "undone";

// 1 to 64 characters of letters, digits, ".", "_", ":" and "-".
bool ValidRequestId(std::string_view id);
// The request's "request_id": nullopt when absent; throws
// std::runtime_error(kErrBadRequestId) when it is not a valid id text.
std::optional<std::string> ReadRequestId(const TJson& request);

struct TJournalEntry {
  std::string requestId;
  std::string state = kJournalRunning;
  std::string step = kStepStarted;
  std::string type;  // transaction, cancellation, reprint
  int32_t operation = 0;
  int64_t amount = 0;  // currency: ten-thousandths
  int32_t saleId = 0;
  int32_t companyId = 0;
  int64_t startedUnix = 0;
  std::string started;  // local time, readable
  std::optional<int64_t> paymentId;
  std::string nsu;
  std::string library;  // "confirmed", "undone" or empty: what the library was told
  std::optional<TJson> result;  // the final "result" message
  std::vector<TJson> errors;    // error replies sent during the operation (the last kMaxErrors)

  static constexpr size_t kMaxErrors = 8;

  bool Ended() const;
  // The request asks for the same operation (type, code and amount).
  bool SameRequest(const std::string& type, int32_t operation, int64_t amount) const;
  TJson ToJson() const;
  static std::optional<TJournalEntry> FromJson(const TJson& json);
};

class TOperationJournal {
 public:
  static constexpr int kKeepDays = 7;
  static constexpr size_t kKeepAtLeast = 1000;
  static constexpr size_t kKeepAtMost = 20000;
  // A journal beyond this is not read (it cannot come from this service).
  static constexpr size_t kMaxBytes = 256u * 1024 * 1024;

  using TLog = std::function<void(const std::string&)>;
  TOperationJournal(std::unique_ptr<TJournalStore> store, TLog log);

  // Reads the store, skips lines that do not read (logged), turns every
  // operation still running into interrupted (logged), drops what is past the
  // bound and rewrites the store. False when the store cannot be read or
  // rewritten: the journal then refuses writes.
  bool Open(int64_t now_unix);
  bool IsOpen();

  std::optional<TJournalEntry> Find(const std::string& request_id);
  // Stores the entry (new or changed) and puts it on disk; false when it is
  // not surely on disk.
  bool Write(const TJournalEntry& entry, int64_t now_unix);
  size_t Size();

 private:
  void ApplyBound(int64_t now_unix) LUMORA_REQUIRES(FLock);
  bool Rewrite() LUMORA_REQUIRES(FLock);

  TMutex FLock;
  std::unique_ptr<TJournalStore> FStore LUMORA_GUARDED_BY(FLock);
  TLog FLog;
  bool FOpen LUMORA_GUARDED_BY(FLock) = false;
  std::map<std::string, TJournalEntry> FEntries LUMORA_GUARDED_BY(FLock);
  std::deque<std::string> FOrder LUMORA_GUARDED_BY(FLock);  // request ids, oldest first
  size_t FLinesInStore LUMORA_GUARDED_BY(FLock) = 0;
};

}  // namespace lumora
