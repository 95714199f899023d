// lumora-report: the operations of the service's journal for a day or a range
// of days, their totals, and what needs someone's action, as text, CSV or
// JSON. Reads a copy of the journal file taken in one read (it never locks or
// writes the service's file); exit status 2 only when something needs
// action, so a monitoring check can run it. See README.md.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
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

std::string ActionText(const TJournalEntry& e) {
  switch (JournalActionOf(e)) {
    case TJournalAction::Void: return "registrado e desfeito: o parceiro deve estornar o payment_id";
    case TJournalAction::CheckAcquirer:
      return std::string("interrompido após a aprovação: verificar com a adquirente") +
             (e.paymentId ? "; se não foi confirmada, o parceiro estorna o payment_id" : "");
    case TJournalAction::None: break;
  }
  return "";
}

// Ten-thousandths of a real as reais with two decimals ("12.50").
std::string Reais(int64_t amount) {
  const bool negative = amount < 0;
  const int64_t cents = (negative ? -amount : amount) / 100;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", negative ? "-" : "", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return buf;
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
  if (e.result) {
    auto r = e.result->find("reason");
    if (r != e.result->end() && r->is_object()) {
      std::string text = r->value("category", "");
      if (auto code = r->find("code"); code != r->end() && code->is_number_integer())
        text += " " + std::to_string(code->get<int64_t>());
      const std::string detail = r->value("text", "");
      if (!detail.empty()) text += ": " + detail;
      return text;
    }
  }
  if (!e.errors.empty()) return e.errors.back().value("message", "");
  return "";
}

// The kept state of every operation: the last line of a company's request id
// wins, as the service reads it. Lines that do not read are counted.
std::vector<TJournalEntry> ReadJournal(const std::string& text, size_t& unreadable) {
  std::map<std::string, TJournalEntry> by_key;
  std::vector<std::string> order;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (Trim(line).empty()) continue;
    std::optional<TJson> json = ParseJsonObject(line);
    if (json && json->size() == 1 && json->contains("expired_until")) continue;  // the journal's own marker
    std::optional<TJournalEntry> entry = json ? TJournalEntry::FromJson(*json) : std::nullopt;
    if (!entry) {
      ++unreadable;
      continue;
    }
    const std::string key = std::to_string(entry->companyId) + "/" + entry->requestId;
    if (!by_key.count(key)) order.push_back(key);
    by_key[key] = std::move(*entry);
  }
  std::vector<TJournalEntry> out;
  for (const std::string& key : order) out.push_back(by_key[key]);
  std::stable_sort(out.begin(), out.end(),
                   [](const TJournalEntry& a, const TJournalEntry& b) { return a.startedUnix < b.startedUnix; });
  return out;
}

std::string CsvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  return "\"" + StringReplaceAll(value, "\"", "\"\"") + "\"";
}

struct TRow {
  std::string time, request_id, company, sale, operation, amount, state, step, nsu, payment_id, reason, action;
};

TRow RowOf(const TJournalEntry& e) {
  const TJournalAction a = JournalActionOf(e);
  // A journal copied from elsewhere may hold anything: no text of it breaks
  // a line of the report.
  return {EscapeLogText(e.started),
          EscapeLogText(e.requestId),
          std::to_string(e.companyId),
          std::to_string(e.saleId),
          EscapeLogText(e.type) + " " + std::to_string(e.operation),
          Reais(e.amount),
          EscapeLogText(e.state),
          EscapeLogText(e.step),
          EscapeLogText(e.nsu),
          e.paymentId ? std::to_string(*e.paymentId) : std::string(),
          EscapeLogText(ReasonOf(e)),
          a == TJournalAction::Void ? "void" : a == TJournalAction::CheckAcquirer ? "check_acquirer" : ""};
}

struct TTotal {
  int count = 0;
  int64_t amount = 0;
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
  std::ifstream file(journal, std::ios::binary);
  if (!file) {
    std::cerr << "lumora-report: cannot read the journal " << journal << "\n";
    return 1;
  }
  std::stringstream copy;
  copy << file.rdbuf();
  size_t unreadable = 0;
  std::vector<TJournalEntry> entries;
  for (TJournalEntry& e : ReadJournal(copy.str(), unreadable)) {
    const std::string day = LocalDay(e.startedUnix);
    if (day >= from && day <= to) entries.push_back(std::move(e));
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
    std::cout << "Operações de " << from << " a " << to << " (" << journal << ")\n\n";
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
