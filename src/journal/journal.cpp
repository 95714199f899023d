/*
 * Keeps a journal of TEF operations as one JSON line each, with an index in memory keyed by
 * company and request id. Each index entry (TStored) holds the state and step of its operation and
 * either the offset and length of its line in the store or, while it is not yet on disk, the line
 * itself; FOrder lists the keys in first-write order. Open reads every line, turns operations left
 * running into interrupted ones, applies the bounds and rewrites the store whole. Write appends a
 * line, or rewrites everything after a failed write, and compacts the store once dead lines
 * outweigh live ones. FLock guards all of it: Reopen, OpenLocked, LineOf, Store, Drop, ApplyBound
 * and Rewrite run only with it held.
 */
#include "journal/journal.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include "metrics/metrics.h"
#include "wire/json_writer.h"

namespace lumora {

namespace {

// Longer ids are refused both in requests and in lines read back from the store.
constexpr size_t kMaxRequestIdLength = 64;
// The line that remembers, across a rewrite, until when operations were
// dropped early.
constexpr const char* kExpiredMember = "expired_until";

// Only ASCII letters, digits and ". _ : -" pass. Because "/" never appears in an id, the first "/"
// in a key built by KeyOf always separates company from id.
bool IdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '-';
}

// A line whose state is not one of these six fails FromJson and is skipped when the journal is
// read.
bool KnownState(const std::string& s) {
  for (const char* k : {kJournalRunning, kJournalApproved, kJournalCanceled, kJournalUnauthorized, kJournalFailed,
                        kJournalInterrupted})
    if (s == k) return true;
  return false;
}

// A line whose step is not one of these six fails FromJson in the same way.
bool KnownStep(const std::string& s) {
  for (const char* k : {kStepStarted, kStepApproved, kStepRegistered, kStepRegistrationFailed, kStepConfirmed,
                        kStepUndone})
    if (s == k) return true;
  return false;
}

// Takes only integers that fit T. For an int32_t member, 3000000000 passes the int64 checks but
// exceeds INT32_MAX, so the read returns false and leaves out untouched. Unsigned values above
// INT64_MAX are refused before get<int64_t> could wrap them. Floats and strings are refused.
template <typename T>
bool ReadInt(const TJson& j, const char* name, T& out) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return false;
  const int64_t value = it->get<int64_t>();
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(value);
  return true;
}

// Leaves out as it was when the member is absent or not a string, so optional members keep their
// defaults.
bool ReadText(const TJson& j, const char* name, std::string& out) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

bool ValidRequestId(std::string_view id) {
  if (id.empty() || id.size() > kMaxRequestIdLength) return false;
  for (char c : id)
    if (!IdCharacter(c)) return false;
  return true;
}

// No member means no id (nullopt). A member that is not a string, or is empty, too long or holds
// another character, throws with the client text rather than reading as "no id".
std::optional<std::string> ReadRequestId(const TJson& request) {
  auto it = request.find("request_id");
  if (it == request.end()) return std::nullopt;
  if (!it->is_string() || !ValidRequestId(it->get_ref<const std::string&>()))
    throw std::runtime_error(kBadRequestIdText);
  return it->get<std::string>();
}

// True for any step past started, and for an approved state still at step started. ApplyBound
// never drops such an entry over a cap.
bool TJournalEntry::ReachedApproval() const { return step != kStepStarted || state == kJournalApproved; }

// An interrupted operation counts only with a fiscal document and a fiscal date of exactly 8
// characters.
bool TJournalEntry::Settleable() const {
  return state == kJournalInterrupted && !fiscalDocument.empty() && fiscalDate.size() == 8;
}

// Returns null unless result.reason exists and is an object, so callers can read "category" from
// it directly.
const TJson* ResultReason(const TJournalEntry& e) {
  if (!e.result) return nullptr;
  auto r = e.result->find("reason");
  return r != e.result->end() && r->is_object() ? &*r : nullptr;
}

namespace {

// The registration failed: the sales API answered outside 200-204 or without
// a usable id (the reason has its status code), or never answered (no code:
// a time-out, a cut or unreadable answer).
bool RegistrationFailed(const TJournalEntry& e, bool& answered) {
  // answered is set only on the true path; a sales_api reason without "code" means no answer came.
  const TJson* reason = ResultReason(e);
  if (!reason || reason->value("category", "") != "sales_api") return false;
  answered = reason->contains("code");
  return true;
}

// Ended by the settling at a session start after a crash, not approved.
bool SettledCanceled(const TJournalEntry& e) {
  const TJson* reason = ResultReason(e);
  return e.state == kJournalCanceled && reason && reason->value("category", "") == "service_restart";
}

}  // namespace

// Settled cancellations are checked first. For example, a service_restart cancel with payment id
// 57 gives Void; the same cancel at step approved without an id gives CheckSalesApi; an undone
// entry with payment id 12 and no sales_api reason gives Void; an interrupted entry at step
// registered gives CheckAcquirer.
TJournalAction JournalActionOf(const TJournalEntry& e) {
  bool answered = false;
  const bool registration_failed = RegistrationFailed(e, answered);
  if (SettledCanceled(e)) {
    // The sales API registered it (its id is known) but the library undid it.
    if (e.paymentId && *e.paymentId > 0) return TJournalAction::Void;
    // The registration may have reached the sales API without its answer.
    if (e.step == kStepApproved || e.step == kStepRegistrationFailed) return TJournalAction::CheckSalesApi;
    return TJournalAction::None;
  }
  // Undone after the sales API registered it (a usable payment id, and no
  // refusal): the partner must void that payment id.
  if (e.step == kStepUndone && e.paymentId && *e.paymentId > 0 && !registration_failed) return TJournalAction::Void;
  // Undone without an answer to its registration: the partner may hold it.
  if ((e.step == kStepUndone || e.step == kStepRegistrationFailed) && registration_failed && !answered)
    return TJournalAction::CheckSalesApi;
  // An interrupted operation that may have been approved needs a check with the acquirer, unless
  // its registration failed or it was undone, which the branches above handle.
  if (e.state == kJournalInterrupted && e.ReachedApproval() && e.step != kStepRegistrationFailed &&
      e.step != kStepUndone)
    return TJournalAction::CheckAcquirer;
  return TJournalAction::None;
}

// A repeated request matches on type, operation and amount only; the sale is not compared.
bool TJournalEntry::SameRequest(const std::string& t, int32_t op, int64_t value) const {
  return type == t && operation == op && amount == value;
}

// Optional members are left out when empty. The six fiscal members are written together, and only
// with a fiscal document, which FromJson reads back member by member.
TJson TJournalEntry::ToJson() const {
  TJson j = TJson::object();
  j["request_id"] = requestId;
  j["state"] = state;
  j["step"] = step;
  j["type"] = type;
  j["operation"] = operation;
  j["amount"] = amount;
  j["sale_id"] = saleId;
  j["company_id"] = companyId;
  j["started"] = started;
  j["started_unix"] = startedUnix;
  if (paymentId) j["payment_id"] = *paymentId;
  if (!nsu.empty()) j["nsu"] = nsu;
  if (!library.empty()) j["library"] = library;
  if (result) j["result"] = *result;
  if (!errors.empty()) j["errors"] = errors;
  if (!fiscalDocument.empty()) {
    j["fiscal_document"] = fiscalDocument;
    j["fiscal_date"] = fiscalDate;
    j["fiscal_time"] = fiscalTime;
    j["store_code"] = storeCode;
    j["terminal"] = terminal;
    j["gateway"] = gateway;
  }
  if (approved) j["approved"] = *approved;
  if (!settling.empty()) j["settling"] = settling;
  return j;
}

// A missing or mistyped required member rejects the whole line. Absent optional members keep their
// defaults, but a present result, errors or approved of the wrong kind also rejects it.
std::optional<TJournalEntry> TJournalEntry::FromJson(const TJson& j) {
  if (!j.is_object()) return std::nullopt;
  TJournalEntry e;
  if (!ReadText(j, "request_id", e.requestId) || !ValidRequestId(e.requestId)) return std::nullopt;
  if (!ReadText(j, "state", e.state) || !KnownState(e.state)) return std::nullopt;
  if (!ReadText(j, "step", e.step) || !KnownStep(e.step)) return std::nullopt;
  if (!ReadText(j, "type", e.type) || !ReadInt(j, "operation", e.operation) || !ReadInt(j, "amount", e.amount) ||
      !ReadInt(j, "sale_id", e.saleId) || !ReadInt(j, "company_id", e.companyId) ||
      !ReadText(j, "started", e.started) || !ReadInt(j, "started_unix", e.startedUnix))
    return std::nullopt;
  int64_t payment = 0;
  // An unreadable payment_id (for example a string) leaves the id absent instead of rejecting the
  // line.
  if (ReadInt(j, "payment_id", payment)) e.paymentId = payment;
  ReadText(j, "nsu", e.nsu);
  ReadText(j, "library", e.library);
  if (auto r = j.find("result"); r != j.end()) {
    if (!r->is_object()) return std::nullopt;
    e.result = *r;
  }
  if (auto errs = j.find("errors"); errs != j.end()) {
    if (!errs->is_array()) return std::nullopt;
    for (const TJson& err : *errs) {
      if (!err.is_object()) return std::nullopt;
      e.errors.push_back(err);
    }
  }
  ReadText(j, "fiscal_document", e.fiscalDocument);
  ReadText(j, "fiscal_date", e.fiscalDate);
  ReadText(j, "fiscal_time", e.fiscalTime);
  ReadText(j, "store_code", e.storeCode);
  ReadText(j, "terminal", e.terminal);
  ReadText(j, "gateway", e.gateway);
  if (auto a = j.find("approved"); a != j.end()) {
    if (!a->is_object()) return std::nullopt;
    e.approved = *a;
  }
  ReadText(j, "settling", e.settling);
  return e;
}

TOperationJournal::TOperationJournal(std::unique_ptr<TJournalStore> store, TLog log, TJournalLimits limits)
    : FStore(std::move(store)), FLog(std::move(log)), FLimits(limits) {}

std::string TOperationJournal::KeyOf(int32_t company_id, const std::string& request_id) {
  return std::to_string(company_id) + "/" + request_id;
}

// Clearing FOpenFailed makes the first failure of an explicit open logged again. FLastNow only
// grows, so a clock set back never reopens with an earlier time.
bool TOperationJournal::Open(int64_t now_unix) {
  TMutexLock lock(FLock);
  FLastNow = std::max(FLastNow, now_unix);
  FOpenFailed = false;
  return OpenLocked(now_unix);
}

// Opens with FLastNow, not now_unix. With FLastNow 1000 and a call at 900, the bound is applied at
// 1000.
bool TOperationJournal::Reopen(int64_t now_unix) {
  FLastNow = std::max(FLastNow, now_unix);
  if (FOpen) return true;
  if (!OpenLocked(FLastNow)) return false;
  FLog("Diário de operações: o arquivo voltou a ser lido e gravado; operações com request_id aceitas.");
  return true;
}

bool TOperationJournal::Ready(int64_t now_unix) {
  TMutexLock lock(FLock);
  return Reopen(now_unix);
}

// While closed it tries to open. While open after a failed write it rewrites the whole store, and
// NoteWrite records whether that cleared the failure.
void TOperationJournal::Retry(int64_t now_unix) {
  TMutexLock lock(FLock);
  if (!FOpen) {
    Reopen(now_unix);
    return;
  }
  if (FFailing) NoteWrite(Rewrite());
}

bool TOperationJournal::OpenLocked(int64_t now_unix) {
  // Each failed try is logged only the first time, so a timer retrying a
  // full disk does not fill the service log.
  const bool quiet = FOpenFailed;
  const auto log_failure = [&](const std::string& line) LUMORA_NO_THREAD_SAFETY_ANALYSIS {
    if (!quiet) FLog(line);
    FOpenFailed = true;
  };
  // Everything is reset first, so nothing from an earlier open or a failed read survives.
  FOpen = false;
  FFailing = false;
  FEntries.clear();
  FOrder.clear();
  FLiveBytes = 0;
  FExpiredUntil = 0;
  size_t line_number = 0;
  const bool read = FStore->ReadLines(kMaxLineBytes, [&](std::string_view text, TJournalLine kind, uint64_t offset)
                                                         LUMORA_NO_THREAD_SAFETY_ANALYSIS {
    ++line_number;
    std::optional<TJournalEntry> entry;
    if (kind == TJournalLine::Whole) {
      if (std::optional<TJson> json = ParseJsonObject(std::string(text))) {
        int64_t until = 0;
        // A one-member object with an integer expired_until is the marker Rewrite writes, not an
        // operation; the largest one read wins.
        if (json->size() == 1 && ReadInt(*json, kExpiredMember, until)) {
          FExpiredUntil = std::max(FExpiredUntil, until);
          return;
        }
        entry = TJournalEntry::FromJson(*json);
      }
    }
    if (!entry) {
      const char* what = kind == TJournalLine::Torn ? " incompleta" : kind == TJournalLine::TooLong ? " longa demais"
                                                                                                    : " ilegível";
      if (!quiet) FLog("Diário de operações: linha " + std::to_string(line_number) + what + " ignorada.");
      return;
    }
    // Only the index is kept: the rewrite below reads the line back.
    Store(KeyOf(entry->companyId, entry->requestId), *entry, std::string(text) + "\n", offset);
    ApplyBound(now_unix);
  });
  FRead = read;
  // A failed read empties the index and leaves FRead false, so Known reports that nothing is
  // known.
  if (!read) {
    FEntries.clear();
    FOrder.clear();
    FLiveBytes = 0;
    log_failure("Diário de operações: não foi possível ler o arquivo; operações com request_id recusadas.");
    return false;
  }
  // Lines still running come from a process that stopped. Each becomes interrupted, is counted
  // (type "transaction" as "payment") and is stored as pending text, so the rewrite below writes
  // the new state. Store on an existing key inserts nothing, so this loop stays valid.
  for (auto& [key, stored] : FEntries) {
    if (!stored.running) continue;
    std::optional<TJson> json = ParseJsonObject(LineOf(stored));
    std::optional<TJournalEntry> entry = json ? TJournalEntry::FromJson(*json) : std::nullopt;
    if (!entry) continue;
    entry->state = kJournalInterrupted;
    ServiceMetrics().OperationInterrupted(entry->type == "transaction" ? "payment" : entry->type);
    if (!quiet) FLog("Diário de operações: operação " + entry->requestId + " interrompida na etapa " + entry->step + ".");
    Store(key, *entry, JsonWrite(entry->ToJson()) + "\n", std::nullopt);
  }
  ApplyBound(now_unix);
  // The journal counts as open only once the store holds the interrupted states and the marker. A
  // failed rewrite keeps the index read and leaves FRead true.
  if (!Rewrite()) {
    log_failure("Diário de operações: não foi possível regravar o arquivo; operações com request_id recusadas.");
    return false;
  }
  FOpen = true;
  FOpenFailed = false;
  return true;
}

// True when open, and also when the last read succeeded but its rewrite failed, because the index
// then still matches the store.
bool TOperationJournal::Known(int64_t now_unix) {
  TMutexLock lock(FLock);
  return Reopen(now_unix) || FRead;
}

bool TOperationJournal::IsOpen() {
  TMutexLock lock(FLock);
  return FOpen;
}

// The index fields and the line are copied under the lock; parsing happens after it is released.
std::optional<TJournalEntry> TOperationJournal::Find(int32_t company_id, const std::string& request_id) {
  std::string line;
  TJournalEntry indexed;
  {
    TMutexLock lock(FLock);
    // A closed journal knows nothing yet: an id it holds on disk must not
    // read as new.
    Reopen(FLastNow);
    auto it = FEntries.find(KeyOf(company_id, request_id));
    if (it == FEntries.end()) return std::nullopt;
    const TStored& s = it->second;
    line = LineOf(s);
    indexed.requestId = request_id;
    indexed.companyId = company_id;
    indexed.state = s.state;
    indexed.step = s.step;
    indexed.type = s.type;
    indexed.operation = s.operation;
    indexed.amount = s.amount;
    indexed.saleId = s.saleId;
    indexed.startedUnix = s.startedUnix;
  }
  std::optional<TJson> json = ParseJsonObject(line);
  std::optional<TJournalEntry> entry = json ? TJournalEntry::FromJson(*json) : std::nullopt;
  // Company and id are compared so that a stale offset landing on another operation's line is not
  // returned as this one.
  if (entry && entry->companyId == company_id && entry->requestId == request_id) return entry;
  // The file changed under the journal or cannot be read: what the index
  // knows (state and money step) still answers, without the final message.
  FLog("Diário de operações: a linha da operação " + request_id +
       " não pôde ser lida de volta do arquivo; respondido com o estado em memória.");
  return indexed;
}

// An interrupted entry whose line cannot be read back is left out of the list.
std::vector<TJournalEntry> TOperationJournal::Interrupted() {
  std::vector<TJournalEntry> out;
  TMutexLock lock(FLock);
  for (auto& [key, stored] : FEntries) {
    if (stored.state != kJournalInterrupted) continue;
    std::optional<TJson> json = ParseJsonObject(LineOf(stored));
    std::optional<TJournalEntry> entry = json ? TJournalEntry::FromJson(*json) : std::nullopt;
    if (entry) out.push_back(std::move(*entry));
  }
  return out;
}

// Pending text wins, since it is newer than anything on disk. An empty result means a short read
// or a line that does not end in a newline.
std::string TOperationJournal::LineOf(const TStored& s) {
  if (!s.pending.empty()) return s.pending;
  std::string line;
  if (!FStore->ReadAt(s.offset, s.length, line) || line.empty() || line.back() != '\n') return "";
  return line;
}

// True while entries dropped over a cap started within the last kKeepDays days; a miss in Find may
// then be one of those.
bool TOperationJournal::Expired(int64_t now_unix) {
  TMutexLock lock(FLock);
  return FExpiredUntil != 0 && FExpiredUntil >= now_unix - int64_t{kKeepDays} * 86400;
}

bool TOperationJournal::Write(const TJournalEntry& entry, int64_t now_unix) {
  TMutexLock lock(FLock);
  if (!Reopen(now_unix)) return false;
  TJournalEntry stored = entry;
  // Only the newest kMaxErrors errors are kept.
  if (stored.errors.size() > TJournalEntry::kMaxErrors)
    stored.errors.erase(stored.errors.begin(), stored.errors.end() - TJournalEntry::kMaxErrors);
  std::string line = JsonWrite(stored.ToJson()) + "\n";
  // The replies of a failure give way first; what moved money never does.
  while (line.size() > kMaxLineBytes && !stored.errors.empty()) {
    stored.errors.erase(stored.errors.begin());
    line = JsonWrite(stored.ToJson()) + "\n";
  }
  if (line.size() > kMaxLineBytes) {
    FLog("Diário de operações: a operação " + stored.requestId + " passa de " + std::to_string(kMaxLineBytes) +
         " bytes e não foi gravada.");
    return false;
  }
  const std::string key = KeyOf(stored.companyId, stored.requestId);
  const bool is_new = FEntries.find(key) == FEntries.end();
  bool ok;
  // After a failed write the store may end in a partial line. Appending would put this line after
  // it, so the store is rebuilt instead, and a new key whose rewrite fails is removed again.
  if (FFailing) {
    // What the failed write left must not stay before this line: the whole
    // store is written again, with this state in it.
    Store(key, stored, line, std::nullopt);
    ok = Rewrite();
    if (!ok && is_new) Drop(FEntries.find(key));
  } else {
    // FStoreBytes tracks the store's length after every append and rewrite, which makes it the
    // offset of the appended line.
    const uint64_t at = FStoreBytes;
    ok = FStore->Append(line);
    if (ok) FStoreBytes += line.size();
    // An operation that never reached the disk is not known at all (it does
    // not start); a later step that did not reach it is still the truth of
    // this process, so it stays in memory.
    if (ok || !is_new) Store(key, stored, std::move(line), ok ? std::optional<uint64_t>(at) : std::nullopt);
  }
  NoteWrite(ok);
  if (!ok) return false;
  ApplyBound(now_unix);
  // Compaction starts when the store is more than twice its live lines plus kRewriteSlack. For
  // example, with 10000 live bytes it starts past 20000 + kRewriteSlack.
  if (FStoreBytes > 2 * FLiveBytes + kRewriteSlack) {
    // The line above is on disk already; a failed rewrite leaves the longer
    // journal in place and is tried again at the next write.
    if (!Rewrite()) FLog("Diário de operações: não foi possível regravar o arquivo.");
  }
  return true;
}

// Logs only on a change between failing and writing, so a run of failures logs once.
void TOperationJournal::NoteWrite(bool ok) {
  if (!ok && !FFailing)
    FLog("Diário de operações: o arquivo não aceita gravações; operações com request_id não avançam.");
  if (ok && FFailing) FLog("Diário de operações: o arquivo voltou a aceitar gravações.");
  FFailing = !ok;
}

size_t TOperationJournal::Size() {
  TMutexLock lock(FLock);
  return FEntries.size();
}

TOperationJournal::TCounts TOperationJournal::Counts() {
  TMutexLock lock(FLock);
  TCounts counts;
  for (const auto& [key, stored] : FEntries) {
    ++counts.byState[stored.state];
    if (stored.needsAction) ++counts.needsAction;
  }
  // Writable means open and with the last write successful.
  counts.writable = FOpen && !FFailing;
  return counts;
}

void TOperationJournal::Store(const std::string& key, const TJournalEntry& entry, std::string line,
                              std::optional<uint64_t> offset) {
  // A new key goes to the end of FOrder. An existing key keeps its place, which fixes its position
  // in a rewrite and its age in ApplyBound, and its old length leaves FLiveBytes before the new
  // one is added.
  auto [it, inserted] = FEntries.try_emplace(key);
  TStored& s = it->second;
  if (inserted) {
    FOrder.push_back(key);
    s.order = std::prev(FOrder.end());
  } else {
    FLiveBytes -= s.length;
  }
  s.length = static_cast<uint32_t>(line.size());
  // With an offset the line is on disk and the pending copy is freed; without one the text stays
  // in memory until a Rewrite places it.
  if (offset) {
    s.offset = *offset;
    std::string().swap(s.pending);
  } else {
    s.pending = std::move(line);
  }
  s.state = entry.state;
  s.step = entry.step;
  s.type = entry.type;
  s.operation = entry.operation;
  s.amount = entry.amount;
  s.saleId = entry.saleId;
  s.startedUnix = entry.startedUnix;
  s.running = entry.state == kJournalRunning;
  s.reachedApproval = entry.ReachedApproval();
  s.needsAction = JournalActionOf(entry) != TJournalAction::None;
  FLiveBytes += s.length;
}

// The iterator must be valid; the entry leaves the byte count, the order list and the map
// together.
void TOperationJournal::Drop(std::map<std::string, TStored>::iterator it) {
  FLiveBytes -= it->second.length;
  FOrder.erase(it->second.order);
  FEntries.erase(it);
}

// Walks from the oldest key and stops at the first entry that is neither aged nor needed to get
// under a cap. Aged means started before the retention window, not running, and with more than
// kKeepAtLeast entries held.
void TOperationJournal::ApplyBound(int64_t now_unix) {
  const int64_t oldest_kept = now_unix - int64_t{kKeepDays} * 86400;
  auto next = FOrder.begin();
  while (next != FOrder.end()) {
    auto it = FEntries.find(*next);
    // Advanced before any Drop, because Drop erases the list node that next pointed to.
    ++next;
    const TStored& s = it->second;
    const bool over = FEntries.size() > FLimits.maxOperations || FLiveBytes > FLimits.maxBytes;
    const bool aged = FEntries.size() > kKeepAtLeast && s.startedUnix < oldest_kept && !s.running;
    if (!over && !aged) break;
    if (aged) {
      Drop(it);
      continue;
    }
    // Over a cap within the retention period: what may have moved money
    // stays, whatever the caps; a running operation is still being written.
    if (s.running || s.reachedApproval) continue;
    FExpiredUntil = std::max(FExpiredUntil, s.startedUnix);
    Drop(it);
  }
}

// Builds the whole store in memory, with the marker first and then each line in FOrder order, and
// replaces it in one call. Offsets and pending copies change only after Replace succeeds, so a
// failure leaves the index consistent with the old store.
bool TOperationJournal::Rewrite() {
  std::string content;
  content.reserve(FLiveBytes + 64);
  if (FExpiredUntil != 0) {
    TJson marker = TJson::object();
    marker[kExpiredMember] = FExpiredUntil;
    content += JsonWrite(marker) + "\n";
  }
  std::vector<std::pair<TStored*, uint64_t>> placed;
  placed.reserve(FEntries.size());
  for (const std::string& key : FOrder) {
    TStored& s = FEntries.find(key)->second;
    const std::string line = LineOf(s);
    // A line that cannot be read back is not dropped by a rewrite: the old
    // store stays as it is.
    if (line.empty()) return false;
    // Each line's new offset is the content length before it is appended.
    placed.emplace_back(&s, content.size());
    content += line;
  }
  if (!FStore->Replace(content)) return false;
  for (auto& [s, offset] : placed) {
    s->offset = offset;
    std::string().swap(s->pending);
  }
  FStoreBytes = content.size();
  return true;
}

}  // namespace lumora
