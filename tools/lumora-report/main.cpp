// lumora-report: the operations of the service's journal for a day or a range
// of days, their totals, and what needs someone's action, as text, CSV or
// JSON. Reads the journal file line by line, keeping only a short record of
// each operation of the days asked for (it never locks or writes the
// service's file); exit status 2 only when something needs action, so a
// monitoring check can run it. See README.md.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "wire/json_message.h"
#include "wire/json_writer.h"

namespace lumora {
namespace {

const char kUsage[] =
    "usage: lumora-report [--journal FILE] [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--csv | --json]\n"
    "  Operations of the journal started on the days from --from to --to (local time; both\n"
    "  default to today, and one alone gives that day). Without --journal: Journal/operations.journal\n"
    "  of the install folder this program sits in, else of the current folder.\n"
    "  Exit status: 0 nothing needs action, 2 something needs action, 1 the journal cannot be read\n"
    "  or an argument is wrong.\n";

struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const char* ActionName(TJournalAction a) {
  switch (a) {
    case TJournalAction::Void: return "void";
    case TJournalAction::CheckSalesApi: return "check_sales_api";
    case TJournalAction::CheckAcquirer: return "check_acquirer";
    case TJournalAction::None: break;
  }
  return "";
}

std::string ActionText(const TJournalEntry& e) {
  switch (JournalActionOf(e)) {
    case TJournalAction::Void: return "registrado e desfeito: o parceiro deve estornar o payment_id";
    case TJournalAction::CheckSalesApi:
      return "desfeito sem resposta ao registro: verificar com a API de vendas se a venda foi registrada; se foi, o "
             "parceiro a estorna";
    case TJournalAction::CheckAcquirer:
      return std::string("interrompido após a aprovação: verificar com a adquirente") +
             (e.paymentId && *e.paymentId > 0 ? "; se não foi confirmada, o parceiro estorna o payment_id" : "");
    case TJournalAction::None: break;
  }
  return "";
}

// A sum of amounts: 128 bits hold the sum of any number of int64 amounts a
// journal can list, so a total never wraps.
using TSum = __int128;

// Ten-thousandths of a real as reais with two decimals ("12.50").
std::string Reais(TSum amount) {
  const bool negative = amount < 0;
  unsigned __int128 cents = static_cast<unsigned __int128>(negative ? -amount : amount) / 100;
  std::string digits;
  unsigned __int128 whole = cents / 100;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(whole % 10)));
    whole /= 10;
  } while (whole != 0);
  const int rest = static_cast<int>(cents % 100);
  return (negative ? "-" : "") + digits + "." + static_cast<char>('0' + rest / 10) + static_cast<char>('0' + rest % 10);
}

std::string LocalDay(int64_t unix_time) {
  const std::time_t t = static_cast<std::time_t>(unix_time);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

bool ValidDay(const std::string& day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (day[i] < '0' || day[i] > '9') return false;
  std::tm tm{};
  if (strptime(day.c_str(), "%Y-%m-%d", &tm) == nullptr) return false;
  // A day past the month's end (2026-02-30) moves on when normalised.
  std::tm normal = tm;
  timegm(&normal);
  return normal.tm_mon == tm.tm_mon && normal.tm_mday == tm.tm_mday;
}

// The reason of an operation that did not end approved: the result's reason,
// else the last error reply's message.
std::string ReasonOf(const TJournalEntry& e) {
  if (const TJson* r = ResultReason(e)) {
    std::string text = r->value("category", "");
    if (auto code = r->find("code"); code != r->end() && code->is_number_integer())
      text += " " + std::to_string(code->get<int64_t>());
    const std::string detail = r->value("text", "");
    if (!detail.empty()) text += ": " + detail;
    return text;
  }
  if (!e.errors.empty()) return e.errors.back().value("message", "");
  return "";
}

// What the report keeps of an entry: the result only with its reason, the
// last error reply only, so memory grows with the operations of the days
// asked for and not with the size of their lines.
TJournalEntry Compact(TJournalEntry e) {
  if (e.result) {
    TJson kept = TJson::object();
    if (const TJson* r = ResultReason(e)) kept["reason"] = *r;
    e.result = std::move(kept);
  }
  if (e.errors.size() > 1) e.errors.erase(e.errors.begin(), e.errors.end() - 1);
  return e;
}

// The kept state of every operation started on the days from..to: the last
// line of a company's request id wins, as the service reads it. The file is
// read a line at a time; lines that do not read (or pass the journal's line
// cap) are counted.
bool ReadJournal(const std::string& path, const std::string& from, const std::string& to,
                 std::vector<TJournalEntry>& out, size_t& unreadable) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::map<std::string, size_t> index;  // key -> place in out
  std::string line;
  char buf[65536];
  bool too_long = false;
  auto take = [&](const std::string& text) {
    if (Trim(text).empty()) return;
    std::optional<TJson> json = ParseJsonObject(text);
    if (json && json->size() == 1 && json->contains("expired_until")) return;  // the journal's own marker
    std::optional<TJournalEntry> entry = json ? TJournalEntry::FromJson(*json) : std::nullopt;
    if (!entry) {
      ++unreadable;
      return;
    }
    const std::string day = LocalDay(entry->startedUnix);
    if (day < from || day > to) return;
    const std::string key = std::to_string(entry->companyId) + "/" + entry->requestId;
    auto [it, inserted] = index.try_emplace(key, out.size());
    if (inserted) out.push_back(Compact(std::move(*entry)));
    else out[it->second] = Compact(std::move(*entry));
  };
  while (file) {
    file.read(buf, sizeof buf);
    const std::string_view piece(buf, static_cast<size_t>(file.gcount()));
    size_t at = 0;
    while (at < piece.size()) {
      const size_t nl = piece.find('\n', at);
      const std::string_view part = piece.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
      if (!too_long && line.size() + part.size() > TOperationJournal::kMaxLineBytes) {
        too_long = true;
        std::string().swap(line);
      }
      if (!too_long) line.append(part);
      if (nl == std::string_view::npos) break;
      if (too_long) ++unreadable;
      else take(line);
      line.clear();
      too_long = false;
      at = nl + 1;
    }
  }
  if (too_long) ++unreadable;
  else take(line);
  if (file.bad()) return false;
  std::stable_sort(out.begin(), out.end(),
                   [](const TJournalEntry& a, const TJournalEntry& b) { return a.startedUnix < b.startedUnix; });
  return true;
}

// Text of a journal, which may have been copied from anywhere, made safe for
// a terminal: C0 and C1 controls, DEL, the bidirectional overrides and
// isolates (which reorder what a terminal shows) and bytes that are not
// UTF-8 are written as escapes; a backslash is doubled.
std::string DisplayText(const std::string& s) {
  std::string out;
  char esc[16];
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    bool valid = len != 0 && i + len <= s.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms and surrogates are not UTF-8 either.
    if (valid && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                  (cp >= 0xD800 && cp <= 0xDFFF)))
      valid = false;
    if (!valid) {
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
      ++i;
      continue;
    }
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    const bool bidi = cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
                      (cp >= 0x2066 && cp <= 0x2069);
    if (cp == '\\') {
      out += "\\\\";
    } else if (control && cp < 0x100) {
      std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned>(cp));
      out += esc;
    } else if (bidi) {
      std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(cp));
      out += esc;
    } else {
      out.append(s, i, len);
    }
    i += len;
  }
  return out;
}

// A CSV cell: a spreadsheet takes a cell that starts with =, +, -, @, a tab
// or a carriage return for a formula, so such a cell gets a leading
// apostrophe; then quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& value) {
  std::string v = value;
  if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' || v[0] == '\r'))
    v.insert(v.begin(), '\'');
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  return "\"" + StringReplaceAll(v, "\"", "\"\"") + "\"";
}

struct TRow {
  std::string time, request_id, company, sale, operation, amount, state, step, nsu, payment_id, reason, action;
};

TRow RowOf(const TJournalEntry& e) {
  const TJournalAction a = JournalActionOf(e);
  // A journal copied from elsewhere may hold anything: no text of it breaks
  // a line of the report.
  return {DisplayText(e.started),
          DisplayText(e.requestId),
          std::to_string(e.companyId),
          std::to_string(e.saleId),
          DisplayText(e.type) + " " + std::to_string(e.operation),
          Reais(e.amount),
          DisplayText(e.state),
          DisplayText(e.step),
          DisplayText(e.nsu),
          e.paymentId ? std::to_string(*e.paymentId) : std::string(),
          DisplayText(ReasonOf(e)),
          ActionName(a)};
}

struct TTotal {
  int64_t count = 0;
  TSum amount = 0;
};

int Run(int argc, char** argv) {
  std::string journal, from, to;
  enum { Text, Csv, Json } form = Text;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw TUsageError(a + " needs a value");
      return argv[++i];
    };
    if (a == "--journal") journal = value();
    else if (a == "--from") from = value();
    else if (a == "--to") to = value();
    else if (a == "--csv") form = Csv;
    else if (a == "--json") form = Json;
    else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else throw TUsageError("unknown argument " + a);
  }
  for (const std::string* day : {&from, &to})
    if (!day->empty() && !ValidDay(*day)) throw TUsageError("not a day (YYYY-MM-DD): " + *day);
  if (from.empty() && to.empty()) from = to = LocalDay(std::time(nullptr));
  if (from.empty()) from = to;
  if (to.empty()) to = from;
  if (to < from) throw TUsageError("--to is before --from");

  if (journal.empty()) {
    journal = ExeDir() + "Journal/operations.journal";
    if (!FileExists(journal)) journal = "Journal/operations.journal";
  }
  size_t unreadable = 0;
  std::vector<TJournalEntry> entries;
  if (!ReadJournal(journal, from, to, entries, unreadable)) {
    std::cerr << "lumora-report: cannot read the journal " << DisplayText(journal) << "\n";
    return 1;
  }

  std::vector<TRow> rows;
  std::map<std::pair<std::string, std::string>, TTotal> totals;  // (operation, state)
  bool needs_action = false;
  for (const TJournalEntry& e : entries) {
    rows.push_back(RowOf(e));
    TTotal& t = totals[{rows.back().operation, e.state}];
    ++t.count;
    t.amount += e.amount;
    if (JournalActionOf(e) != TJournalAction::None) needs_action = true;
  }

  if (form == Csv) {
    std::cout << "time,request_id,company_id,sale_id,operation,amount,state,step,nsu,payment_id,reason,action\r\n";
    for (const TRow& r : rows) {
      std::cout << CsvField(r.time);
      for (const std::string* f : {&r.request_id, &r.company, &r.sale, &r.operation, &r.amount, &r.state, &r.step,
                                   &r.nsu, &r.payment_id, &r.reason, &r.action})
        std::cout << "," << CsvField(*f);
      std::cout << "\r\n";
    }
  } else if (form == Json) {
    std::vector<std::string> ops, sums, actions;
    for (size_t i = 0; i < rows.size(); ++i) {
      const TRow& r = rows[i];
      TJsonWriter w;
      w.Add("time", r.time).Add("request_id", r.request_id).Add("company_id", entries[i].companyId)
          .Add("sale_id", entries[i].saleId).Add("type", entries[i].type).Add("operation", entries[i].operation)
          .Add("amount", r.amount).Add("state", r.state).Add("step", r.step).Add("nsu", r.nsu);
      if (entries[i].paymentId) w.Add("payment_id", *entries[i].paymentId);
      w.Add("reason", r.reason);
      ops.push_back(w.ToString());
      if (!r.action.empty())
        actions.push_back(TJsonWriter()
                              .Add("request_id", r.request_id)
                              .Add("company_id", entries[i].companyId)
                              .Add("action", r.action)
                              .Add("text", ActionText(entries[i]))
                              .ToString());
    }
    for (const auto& [key, t] : totals)
      sums.push_back(TJsonWriter()
                         .Add("operation", key.first)
                         .Add("state", key.second)
                         .Add("count", t.count)
                         .Add("amount", Reais(t.amount))
                         .ToString());
    std::cout << TJsonWriter()
                     .Add("from", from)
                     .Add("to", to)
                     .Add("journal", journal)
                     .AddRaw("operations", JsonArray(ops))
                     .AddRaw("totals", JsonArray(sums))
                     .AddRaw("needs_action", JsonArray(actions))
                     .Add("unreadable_lines", static_cast<int64_t>(unreadable))
                     .ToString()
              << "\n";
  } else {
    std::cout << "Operações de " << from << " a " << to << " (" << DisplayText(journal) << ")\n\n";
    for (const TRow& r : rows) {
      std::cout << r.time << "  " << r.request_id << "  empresa " << r.company << "  venda " << r.sale << "  "
                << r.operation << "  R$ " << r.amount << "  " << r.state << "/" << r.step;
      if (!r.nsu.empty()) std::cout << "  NSU " << r.nsu;
      if (!r.payment_id.empty()) std::cout << "  payment_id " << r.payment_id;
      if (!r.reason.empty()) std::cout << "  motivo: " << r.reason;
      std::cout << "\n";
    }
    if (rows.empty()) std::cout << "Nenhuma operação.\n";
    std::cout << "\nTotais\n";
    for (const auto& [key, t] : totals)
      std::cout << "  " << key.first << "  " << key.second << ": " << t.count << ", R$ " << Reais(t.amount) << "\n";
    std::cout << "\nPrecisa de ação\n";
    if (!needs_action) std::cout << "  nada\n";
    for (size_t i = 0; i < rows.size(); ++i)
      if (!rows[i].action.empty())
        std::cout << "  " << rows[i].request_id << " (empresa " << rows[i].company << ", venda " << rows[i].sale
                  << (rows[i].payment_id.empty() ? std::string() : ", payment_id " + rows[i].payment_id)
                  << "): " << ActionText(entries[i]) << "\n";
    if (unreadable) std::cout << "\n" << unreadable << " linhas ilegíveis ignoradas.\n";
  }
  return needs_action ? 2 : 0;
}

}  // namespace
}  // namespace lumora

int main(int argc, char** argv) {
  try {
    return lumora::Run(argc, argv);
  } catch (const lumora::TUsageError& e) {
    std::cerr << "lumora-report: " << e.what() << "\n" << lumora::kUsage;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "lumora-report: " << e.what() << "\n";
    return 1;
  }
}
