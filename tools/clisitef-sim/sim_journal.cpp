/*
 * Keeps the journal as a text file: a header, a next_nsu line and one tab-separated "entry" line
 * per transaction of key=value pairs with Escape-d values. No state is cached between calls. Every
 * public method loads the whole file, changes the copy in memory and, when needed, saves it
 * through a temporary file renamed over the journal. NSU comparisons ignore leading zeros and
 * match either the library NSU or the host NSU. Lookups scan from the newest entry.
 */
#include "sim_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "sim_text.h"

namespace lumora::sim {
namespace {

constexpr const char* kFileName = "CliSiTefSim.jnl";
constexpr const char* kHeader = "# Lumora stand-in TEF library journal";

// Field names on disk, bound to the members they hold.
struct TextField {
  const char* name;
  std::string JournalEntry::*member;
};
// Serialise and Parse both walk this table, so a string member added here is stored and restored
// with no other change. card_masked is written under the name "card".
const TextField kTextFields[] = {
    {"state", &JournalEntry::state},       {"kind", &JournalEntry::kind},
    {"document", &JournalEntry::document}, {"fiscal_date", &JournalEntry::fiscal_date},
    {"fiscal_time", &JournalEntry::fiscal_time}, {"nsu", &JournalEntry::nsu},
    {"host_nsu", &JournalEntry::host_nsu}, {"authorization", &JournalEntry::authorization},
    {"timestamp", &JournalEntry::timestamp}, {"modality", &JournalEntry::modality},
    {"modality_text", &JournalEntry::modality_text}, {"brand", &JournalEntry::brand},
    {"brand_code", &JournalEntry::brand_code}, {"card", &JournalEntry::card_masked},
    {"cancels_nsu", &JournalEntry::cancels_nsu}, {"receipt1", &JournalEntry::receipt1},
    {"receipt2", &JournalEntry::receipt2},
};

// The numeric fields follow the text fields. A cancelled entry, for example, ends with
// "\tcancelled=1\tfunction=200\tcents=1500\tinstalments=0".
std::string Serialise(const JournalEntry& e) {
  std::string line = "entry";
  for (const TextField& f : kTextFields) line += std::string("\t") + f.name + "=" + Escape(e.*(f.member));
  line += "\tcancelled=" + std::string(e.cancelled ? "1" : "0");
  line += "\tfunction=" + std::to_string(e.function);
  line += "\tcents=" + std::to_string(e.cents);
  line += "\tinstalments=" + std::to_string(e.instalments);
  return line;
}

// Lines without the "entry" tag, parts without '=' and unknown keys are all ignored, so a missing
// key keeps its default. A number that does not parse becomes 0.
std::optional<JournalEntry> Parse(const std::string& line) {
  std::vector<std::string> parts = Split(line, '\t');
  if (parts.empty() || parts[0] != "entry") return std::nullopt;
  JournalEntry e;
  for (size_t i = 1; i < parts.size(); ++i) {
    const size_t eq = parts[i].find('=');
    if (eq == std::string::npos) continue;
    const std::string key = parts[i].substr(0, eq);
    const std::string value = Unescape(parts[i].substr(eq + 1));
    bool known = false;
    for (const TextField& f : kTextFields) {
      if (key == f.name) {
        e.*(f.member) = value;
        known = true;
      }
    }
    if (known) continue;
    auto n = ParseInt(value);
    if (key == "cancelled") e.cancelled = n.value_or(0) != 0;
    if (key == "function") e.function = static_cast<int32_t>(n.value_or(0));
    if (key == "cents") e.cents = n.value_or(0);
    if (key == "instalments") e.instalments = static_cast<int>(n.value_or(0));
  }
  // An entry without a state is dropped, so readers only ever see entries with a state.
  if (e.state.empty()) return std::nullopt;
  return e;
}

// The first value must be non-empty, and both must be all digits; "000123" and "123" match. An
// entry with an empty NSU or host NSU therefore never matches through that field.
bool SameNsu(const std::string& a, const std::string& b) {
  return !a.empty() && AllDigits(a) && AllDigits(b) && StripLeadingZeros(a) == StripLeadingZeros(b);
}

bool MatchesNsu(const JournalEntry& e, const std::string& nsu) {
  const std::string digits = Trim(nsu);
  return SameNsu(e.nsu, digits) || SameNsu(e.host_nsu, digits);
}

// Pending and undone entries are never offered for reprint, even when they carry receipts.
bool HasReceipt(const JournalEntry& e) {
  return e.state == "confirmed" && (!e.receipt1.empty() || !e.receipt2.empty());
}

}  // namespace

Journal::Journal(std::string control_folder)
    : folder_(IncludeTrailingPathDelimiter(control_folder)), path_(folder_ + kFileName) {}

// A missing or unreadable file yields next_nsu 1 and no entries. A trailing CR is stripped, so
// CRLF files still parse. A next_nsu that is unreadable, zero or negative is raised to 1.
Journal::Data Journal::Load() const {
  Data data;
  std::ifstream in(path_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StartsText("next_nsu=", line)) {
      data.next_nsu = std::max<int64_t>(1, ParseInt(line.substr(9)).value_or(1));
    } else if (auto e = Parse(line)) {
      data.entries.push_back(*e);
    }
  }
  return data;
}

// The full text goes to a ".tmp" sibling, is fsync-ed and is then renamed over the journal, so the
// old file stays until the new one is complete. Any failure removes the temporary file and throws
// JournalError.
void Journal::Save(const Data& data) const {
  if (!ForceDirectories(ExcludeTrailingPathDelimiter(folder_))) {
    throw JournalError("cannot create the control folder " + folder_);
  }
  std::string text = std::string(kHeader) + "\nnext_nsu=" + std::to_string(data.next_nsu) + "\n";
  for (const JournalEntry& e : data.entries) text += Serialise(e) + "\n";
  const std::string tmp = path_ + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw JournalError("cannot write " + tmp);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      throw JournalError("cannot write " + tmp);
    }
    done += static_cast<size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || std::rename(tmp.c_str(), path_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw JournalError("cannot replace " + path_);
  }
}

// The number is saved before it is returned and wraps from 999999 back to 1, so a repeated NSU can
// later match an older entry.
int64_t Journal::AllocateNsu() {
  Data data = Load();
  const int64_t nsu = data.next_nsu;
  data.next_nsu = nsu >= 999999 ? 1 : nsu + 1;
  Save(data);
  return nsu;
}

// Scanning from the front drops the oldest non-pending entries until the count is back at
// kMaxEntries. Pending entries are never dropped, so the file can exceed the limit while many are
// pending.
void Journal::Add(const JournalEntry& entry) {
  Data data = Load();
  data.entries.push_back(entry);
  for (size_t i = 0; data.entries.size() > kMaxEntries && i < data.entries.size();) {
    if (data.entries[i].state != "pending") {
      data.entries.erase(data.entries.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  Save(data);
}

// The document must match exactly. Confirming a cancellation flags every confirmed
// non-cancellation entry whose own NSU, not its host NSU, equals cancels_nsu. Nothing is written
// when no entry changed.
std::vector<JournalEntry> Journal::Finalise(const std::string& document, bool confirm) {
  Data data = Load();
  std::vector<JournalEntry> changed;
  for (JournalEntry& e : data.entries) {
    if (e.state != "pending" || e.document != document) continue;
    e.state = confirm ? "confirmed" : "undone";
    changed.push_back(e);
    if (!confirm || e.cancels_nsu.empty()) continue;
    for (JournalEntry& original : data.entries) {
      if (original.state == "confirmed" && original.kind != "cancellation" && SameNsu(original.nsu, e.cancels_nsu)) {
        original.cancelled = true;
      }
    }
  }
  if (!changed.empty()) Save(data);
  return changed;
}

std::vector<JournalEntry> Journal::UndoPending() {
  Data data = Load();
  std::vector<JournalEntry> undone;
  for (JournalEntry& e : data.entries) {
    if (e.state != "pending") continue;
    e.state = "undone";
    undone.push_back(e);
  }
  if (!undone.empty()) Save(data);
  return undone;
}

// An empty date or document means no filter on that value; the date is compared with fiscal_date
// as given at start.
int Journal::CountPending(const std::string& fiscal_date, const std::string& document) const {
  int count = 0;
  for (const JournalEntry& e : Load().entries) {
    if (e.state != "pending") continue;
    if (!fiscal_date.empty() && e.fiscal_date != fiscal_date) continue;
    if (!document.empty() && e.document != document) continue;
    ++count;
  }
  return count;
}

// Searches from the newest entry, so after NSUs wrap, the latest matching payment wins. Script
// entries are excluded along with cancellations.
std::optional<JournalEntry> Journal::FindPayment(const std::string& nsu) const {
  const Data data = Load();
  for (auto it = data.entries.rbegin(); it != data.entries.rend(); ++it) {
    if (it->state == "confirmed" && it->kind != "cancellation" && it->kind != "script" && MatchesNsu(*it, nsu)) {
      return *it;
    }
  }
  return std::nullopt;
}

std::optional<JournalEntry> Journal::FindReceipt(const std::string& nsu) const {
  const Data data = Load();
  for (auto it = data.entries.rbegin(); it != data.entries.rend(); ++it) {
    if (HasReceipt(*it) && MatchesNsu(*it, nsu)) return *it;
  }
  return std::nullopt;
}

std::optional<JournalEntry> Journal::LastReceipt() const {
  const Data data = Load();
  for (auto it = data.entries.rbegin(); it != data.entries.rend(); ++it) {
    if (HasReceipt(*it)) return *it;
  }
  return std::nullopt;
}

}  // namespace lumora::sim
