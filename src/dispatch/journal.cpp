/*
 * Keeps an in-memory map of journal entries keyed by request id, backed by a store holding one
 * JSON line per entry state. Open replays every complete line so the last line for an id wins,
 * marks running entries interrupted, trims by age and count, and rewrites the store compactly.
 * Write appends one line, updates the map and compacts when the store holds far more lines than
 * entries. FOrder keeps the first-seen order of ids and drives both trimming and rewriting. Public
 * methods take FLock, and ApplyBound and Rewrite expect it held.
 */
#include "dispatch/journal.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "dispatch/error_texts.h"
#include "wire/json_writer.h"

namespace lumora {

namespace {

// Upper bound enforced by ValidRequestId; the lower bound is one character.
constexpr size_t kMaxRequestIdLength = 64;

// ASCII letters, digits and four punctuation marks only; spaces and non-ASCII bytes fail.
bool IdCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '-';
}

// kJournalUnknown is not listed, so a stored line carrying it is rejected by FromJson.
bool KnownState(const std::string& s) {
  for (const char* k : {kJournalRunning, kJournalApproved, kJournalCanceled, kJournalUnauthorized, kJournalFailed,
                        kJournalInterrupted})
    if (s == k) return true;
  return false;
}

bool KnownStep(const std::string& s) {
  for (const char* k : {kStepStarted, kStepApproved, kStepRegistered, kStepRegistrationFailed, kStepConfirmed,
                        kStepUndone})
    if (s == k) return true;
  return false;
}

// Fails when the member is missing, not an integer, or outside T's range. An unsigned value above
// the int64 maximum is refused before get<int64_t> so it cannot wrap; 3000000000 for an int32_t
// field fails the range check.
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

std::optional<std::string> ReadRequestId(const TJson& request) {
  auto it = request.find("request_id");
  if (it == request.end()) return std::nullopt;
  // A present but unusable id throws instead of returning nullopt, so callers can tell it apart
  // from an absent one.
  if (!it->is_string() || !ValidRequestId(it->get_ref<const std::string&>()))
    throw std::runtime_error(kErrBadRequestId);
  return it->get<std::string>();
}

// True for approved, canceled, unauthorized and failed; running and interrupted are not ended.
bool TJournalEntry::Ended() const { return state != kJournalRunning && state != kJournalInterrupted; }

bool TJournalEntry::SameRequest(const std::string& t, int32_t op, int64_t value) const {
  return type == t && operation == op && amount == value;
}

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
  // Optional members are written only when set, and FromJson reads their absence back as empty or
  // nullopt.
  if (paymentId) j["payment_id"] = *paymentId;
  if (!nsu.empty()) j["nsu"] = nsu;
  if (!library.empty()) j["library"] = library;
  if (result) j["result"] = *result;
  if (!errors.empty()) j["errors"] = errors;
  return j;
}

std::optional<TJournalEntry> TJournalEntry::FromJson(const TJson& j) {
  if (!j.is_object()) return std::nullopt;
  TJournalEntry e;
  // Each required member must be present with the right JSON type, and the id, state and step must
  // also pass their own checks; any failure discards the whole line.
  if (!ReadText(j, "request_id", e.requestId) || !ValidRequestId(e.requestId)) return std::nullopt;
  if (!ReadText(j, "state", e.state) || !KnownState(e.state)) return std::nullopt;
  if (!ReadText(j, "step", e.step) || !KnownStep(e.step)) return std::nullopt;
  if (!ReadText(j, "type", e.type) || !ReadInt(j, "operation", e.operation) || !ReadInt(j, "amount", e.amount) ||
      !ReadInt(j, "sale_id", e.saleId) || !ReadInt(j, "company_id", e.companyId) ||
      !ReadText(j, "started", e.started) || !ReadInt(j, "started_unix", e.startedUnix))
    return std::nullopt;
  int64_t payment = 0;
  // Optional members of the wrong type are ignored rather than rejecting the line, unlike result
  // and errors below.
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
  return e;
}

TOperationJournal::TOperationJournal(std::unique_ptr<TJournalStore> store, TLog log)
    : FStore(std::move(store)), FLog(std::move(log)) {}

bool TOperationJournal::Open(int64_t now_unix) {
  TMutexLock lock(FLock);
  // State is cleared first, so a failed Open leaves the journal closed and empty, and Write
  // refuses until an Open succeeds.
  FOpen = false;
  FEntries.clear();
  FOrder.clear();
  std::string content;
  if (!FStore->ReadAll(content, kMaxBytes)) {
    FLog("Diário de operações: não foi possível ler o arquivo; operações com request_id recusadas.");
    return false;
  }
  size_t line_number = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    // A trailing piece with no newline is logged as incomplete and never parsed, even if it would
    // read; the rewrite below then drops it.
    const bool whole = end != std::string::npos;
    if (!whole) end = content.size();
    ++line_number;
    const std::string line = content.substr(pos, end - pos);
    pos = end + 1;
    std::optional<TJournalEntry> entry;
    if (whole)
      if (std::optional<TJson> json = ParseJsonObject(line)) entry = TJournalEntry::FromJson(*json);
    if (!entry) {
      FLog("Diário de operações: linha " + std::to_string(line_number) + (whole ? " ilegível" : " incompleta") +
           " ignorada.");
      continue;
    }
    auto found = FEntries.find(entry->requestId);
    // A repeated id keeps its first position in FOrder while its entry is replaced by the later
    // line.
    if (found == FEntries.end()) FOrder.push_back(entry->requestId);
    FEntries[entry->requestId] = std::move(*entry);
  }
  for (auto& [id, entry] : FEntries) {
    if (entry.state != kJournalRunning) continue;
    entry.state = kJournalInterrupted;
    FLog("Diário de operações: operação " + id + " interrompida na etapa " + entry.step + ".");
  }
  ApplyBound(now_unix);
  // Leaves the store with one line per kept entry, without the skipped lines.
  if (!Rewrite()) {
    FLog("Diário de operações: não foi possível regravar o arquivo; operações com request_id recusadas.");
    return false;
  }
  FOpen = true;
  return true;
}

bool TOperationJournal::IsOpen() {
  TMutexLock lock(FLock);
  return FOpen;
}

std::optional<TJournalEntry> TOperationJournal::Find(const std::string& request_id) {
  TMutexLock lock(FLock);
  auto it = FEntries.find(request_id);
  if (it == FEntries.end()) return std::nullopt;
  return it->second;
}

bool TOperationJournal::Write(const TJournalEntry& entry, int64_t now_unix) {
  TMutexLock lock(FLock);
  if (!FOpen) return false;
  // The newest kMaxErrors errors are kept; with 10 errors the first 2 are erased.
  TJournalEntry stored = entry;
  if (stored.errors.size() > TJournalEntry::kMaxErrors)
    stored.errors.erase(stored.errors.begin(), stored.errors.end() - TJournalEntry::kMaxErrors);
  const std::string line = JsonWrite(stored.ToJson()) + "\n";
  // Decided before the append, because a failed append must not add a new id to the map or to
  // FOrder.
  const bool is_new = FEntries.find(stored.requestId) == FEntries.end();
  if (!FStore->Append(line)) {
    // An operation that never reached the disk is not known at all (it does
    // not start); a later step that did not reach it is still the truth of
    // this process, so it stays in memory.
    if (!is_new) FEntries[stored.requestId] = std::move(stored);
    return false;
  }
  if (is_new) FOrder.push_back(stored.requestId);
  FEntries[stored.requestId] = std::move(stored);
  // An existing id keeps its original FOrder position, so trimming goes by when an operation was
  // first journaled.
  ApplyBound(now_unix);
  ++FLinesInStore;
  if (FLinesInStore > 2 * FEntries.size() + 64) {
    ApplyBound(now_unix);
    // The line above is on disk already; a failed rewrite leaves the longer
    // journal in place and is tried again at the next write.
    if (!Rewrite()) FLog("Diário de operações: não foi possível regravar o arquivo.");
  }
  return true;
}

size_t TOperationJournal::Size() {
  TMutexLock lock(FLock);
  return FEntries.size();
}

void TOperationJournal::ApplyBound(int64_t now_unix) {
  // With kKeepDays 7 the cut-off is now minus 604800 seconds.
  const int64_t oldest_kept = now_unix - int64_t{kKeepDays} * 86400;
  // Removes from the oldest end only: an entry goes when it is past the cut-off and not running
  // while more than kKeepAtLeast remain, or whenever more than kKeepAtMost remain; ids with no
  // entry are popped too. It stops at the first entry that must stay, so entries behind it wait.
  while (!FOrder.empty()) {
    auto it = FEntries.find(FOrder.front());
    const bool aged = FEntries.size() > kKeepAtLeast && it != FEntries.end() && it->second.startedUnix < oldest_kept &&
                      it->second.state != kJournalRunning;
    if (it != FEntries.end() && !aged && FEntries.size() <= kKeepAtMost) break;
    if (it != FEntries.end()) FEntries.erase(it);
    FOrder.pop_front();
  }
}

bool TOperationJournal::Rewrite() {
  std::string content;
  // Walks FOrder so the rewritten store keeps first-seen order; ids without an entry are skipped.
  for (const std::string& id : FOrder) {
    auto it = FEntries.find(id);
    if (it != FEntries.end()) content += JsonWrite(it->second.ToJson()) + "\n";
  }
  if (!FStore->Replace(content)) return false;
  // After a successful replace the store holds exactly one line per entry; on failure the count
  // stays, so compaction is tried again later.
  FLinesInStore = FEntries.size();
  return true;
}

}  // namespace lumora
