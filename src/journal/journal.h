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
// kKeepAtLeast, within two caps: the number of operations and the bytes of
// their lines (TJournalLimits, from the settings). An operation that reached
// the approval (money may have moved) is kept for the whole kKeepDays
// whatever the caps; others are dropped early, oldest first, to respect them,
// and the journal remembers until when it dropped some (Expired), so a lost
// one reads "expired" and never "unknown". One line holds at most
// kMaxLineBytes. The store is rewritten with one line per kept operation at
// Open and whenever it has grown to about twice that. Memory holds an index
// per operation (its state, what was asked and where its line lies in the
// store); the line is read back when the operation is asked for. A line not
// on disk (a write failed) is held in memory until a rewrite puts it there.
//
// Operations belong to a company: the key is the company and the request id.
//
// A write that does not reach the disk is logged once when the journal stops
// taking writes (and once when it takes them again); the next write rewrites
// the whole store, so nothing is appended after what a failed write left.
//
// Owned by the data module; any thread (one lock; a write holds it while the
// line goes to disk, which takes milliseconds, never a TEF operation).
#include <cstdint>
#include <list>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_store.h"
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
inline constexpr const char* kJournalExpired = "expired";  // only in a status answer

// Money steps, in the order an operation can reach them.
inline constexpr const char* kStepStarted = "started";
inline constexpr const char* kStepApproved = "approved";
inline constexpr const char* kStepRegistered = "registered";
inline constexpr const char* kStepRegistrationFailed = "registration_failed";
inline constexpr const char* kStepConfirmed = "confirmed";
inline constexpr const char* kStepUndone = "undone";

// The error reply to a "request_id" that is not a valid id text.
inline constexpr const char* kBadRequestIdText = "O campo \"request_id\" não foi preenchido corretamente.";

// 1 to 64 characters of letters, digits, ".", "_", ":" and "-".
bool ValidRequestId(std::string_view id);
// The request's "request_id": nullopt when absent; throws
// std::runtime_error(kBadRequestIdText) when it is not a valid id text.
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
  // What settling after a crash needs, exactly as the library got it: the
  // function's fiscal document, date (yyyymmdd) and time (hhnnss), and the
  // library's store code, terminal and gateway address.
  std::string fiscalDocument, fiscalDate, fiscalTime;
  std::string storeCode, terminal, gateway;
  // The approval's result (with its payment id once registered), kept from
  // the approval on, so that a payment settled after a crash has one to give.
  std::optional<TJson> approved;
  // Set before settling asks the library to confirm ("confirm") or undo
  // ("undo") a transaction an interrupted operation left pending.
  std::string settling;

  static constexpr size_t kMaxErrors = 8;

  // Money may have moved: the library approved (every step past "started").
  bool ReachedApproval() const;
  // Interrupted, with what the library needs to settle it.
  bool Settleable() const;
  // The request asks for the same operation (type, code and amount).
  bool SameRequest(const std::string& type, int32_t operation, int64_t amount) const;
  TJson ToJson() const;
  static std::optional<TJournalEntry> FromJson(const TJson& json);
};

// What an operation asks of the people who keep the till, if anything: the
// partner voids the payment id the sales API registered for an operation that
// was undone; an operation interrupted after the approval is checked with the
// acquirer.
enum class TJournalAction { None, Void, CheckSalesApi, CheckAcquirer };
TJournalAction JournalActionOf(const TJournalEntry& e);
// The "reason" object of the operation's result, when it has one.
const TJson* ResultReason(const TJournalEntry& e);

struct TJournalLimits {
  size_t maxOperations = 20000;
  size_t maxBytes = 32u << 20;
};

class TOperationJournal {
 public:
  static constexpr int kKeepDays = 7;
  static constexpr size_t kKeepAtLeast = 1000;
  static constexpr size_t kMaxLineBytes = 64u << 10;
  // A small journal is not rewritten at every other write.
  static constexpr size_t kRewriteSlack = 8u << 10;

  using TLog = std::function<void(const std::string&)>;
  TOperationJournal(std::unique_ptr<TJournalStore> store, TLog log, TJournalLimits limits = {});

  // Reads the store line by line, skips lines that do not read (logged),
  // turns every operation still running into interrupted (logged), drops
  // what is past the bound and rewrites the store. False when the store
  // cannot be read or rewritten: the journal then refuses writes until an
  // open succeeds. A closed journal is opened again by Find, Write, Ready
  // and Retry, so a disk that was full at start needs no restart once it
  // has room; the failure is logged once, and the recovery once.
  bool Open(int64_t now_unix);
  bool IsOpen();
  // The store read at the last open, the rewrite that followed aside: what
  // it holds (Interrupted, Find) is known even on a full disk. Opens a
  // closed journal first.
  bool Known(int64_t now_unix);
  // Open, after another try when it was not (for the status route and the
  // diagnosis).
  bool Ready(int64_t now_unix);
  // The timer's call: opens a closed journal, or rewrites one whose last
  // write failed so that the lines held in memory reach the disk.
  void Retry(int64_t now_unix);

  std::optional<TJournalEntry> Find(int32_t company_id, const std::string& request_id);
  // Every operation in state "interrupted", read back from its line.
  std::vector<TJournalEntry> Interrupted();
  // An operation not found may have been dropped early (before the end of
  // the retention period) to respect the caps.
  bool Expired(int64_t now_unix);
  // Stores the entry (new or changed) and puts it on disk; false when it is
  // not surely on disk, or its line would pass kMaxLineBytes.
  bool Write(const TJournalEntry& entry, int64_t now_unix);
  size_t Size();

  // The operations kept, by state, and those that need action; writable:
  // open and the last write reached the disk.
  struct TCounts {
    std::map<std::string, size_t> byState;
    size_t needsAction = 0;
    bool writable = false;
  };
  TCounts Counts();

 private:
  struct TStored {
    uint64_t offset = 0;  // of the line in the store, when pending is empty
    uint32_t length = 0;  // of the line, with its '\n'
    std::string pending;  // the line while it is not in the store
    // What a status needs when the line cannot be read back.
    std::string state, step, type;
    int32_t operation = 0;
    int64_t amount = 0;
    int32_t saleId = 0;
    int64_t startedUnix = 0;
    bool running = false;
    bool reachedApproval = false;
    bool needsAction = false;
    std::list<std::string>::iterator order;
  };
  static std::string KeyOf(int32_t company_id, const std::string& request_id);
  // offset: where line already lies in the store; none: it is held pending.
  void Store(const std::string& key, const TJournalEntry& entry, std::string line, std::optional<uint64_t> offset)
      LUMORA_REQUIRES(FLock);
  // The stored line of an operation (read back from the store); empty when
  // it cannot be read.
  std::string LineOf(const TStored& s) LUMORA_REQUIRES(FLock);
  void Drop(std::map<std::string, TStored>::iterator it) LUMORA_REQUIRES(FLock);
  void ApplyBound(int64_t now_unix) LUMORA_REQUIRES(FLock);
  bool Rewrite() LUMORA_REQUIRES(FLock);
  void NoteWrite(bool ok) LUMORA_REQUIRES(FLock);
  bool OpenLocked(int64_t now_unix) LUMORA_REQUIRES(FLock);
  // Opens a closed journal again; true when it is open.
  bool Reopen(int64_t now_unix) LUMORA_REQUIRES(FLock);

  TMutex FLock;
  std::unique_ptr<TJournalStore> FStore LUMORA_GUARDED_BY(FLock);
  TLog FLog;
  const TJournalLimits FLimits;
  bool FOpen LUMORA_GUARDED_BY(FLock) = false;
  std::map<std::string, TStored> FEntries LUMORA_GUARDED_BY(FLock);
  std::list<std::string> FOrder LUMORA_GUARDED_BY(FLock);  // keys, oldest first
  size_t FLiveBytes LUMORA_GUARDED_BY(FLock) = 0;         // bytes of the kept lines
  size_t FStoreBytes LUMORA_GUARDED_BY(FLock) = 0;        // bytes in the store
  int64_t FExpiredUntil LUMORA_GUARDED_BY(FLock) = 0;     // start of the newest operation dropped early
  bool FFailing LUMORA_GUARDED_BY(FLock) = false;         // the last write did not reach the disk
  bool FOpenFailed LUMORA_GUARDED_BY(FLock) = false;      // the last open failed (and was logged)
  bool FRead LUMORA_GUARDED_BY(FLock) = false;            // the last open read the store
  int64_t FLastNow LUMORA_GUARDED_BY(FLock) = 0;          // the latest time a caller gave
};

}  // namespace lumora
