// The operation journal's cost per payment: the five writes of a journaled
// payment (running, approved, registered, confirmed, final state with the
// result and its receipts), each on disk before the service goes on, timed
// on the disk of the current folder; and the time to open (read, mark, bound,
// rewrite) a journal of 1000 operations; the resident memory the journal
// holds after 1000 journaled payments, per operation (goal: 1 KB at most).
//   journal_bench [--quick] [--dir FOLDER]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "wire/json_message.h"

namespace {

using namespace lumora;
using Clock = std::chrono::steady_clock;

// A card payment's result of the usual size: two receipt copies of 40 lines.
TJson SampleResult() {
  TJson lines = TJson::array();
  for (int i = 0; i < 40; ++i) lines.push_back("  LOJA DEMONSTRACAO LUMORA  LINHA " + std::to_string(i) + "        ");
  TJson entry = {{"sale_id", 1},
                 {"operation", "credit"},
                 {"card_number", "550209******1234"},
                 {"operator", "MASTERCARD"},
                 {"payer_name", "Maria"},
                 {"nsu_code", "400000001"},
                 {"transaction_value", 150},
                 {"receipt", TJson::array({{{"copy_number", 1}, {"data", lines}}, {{"copy_number", 2}, {"data", lines}}})},
                 {"payment_id", 77},
                 {"company_id", 1}};
  return TJson{{"type", "result"},
               {"status", "approved"},
               {"message", "Transa\xC3\xA7\xC3\xA3o TEF conclu\xC3\xAD" "da com sucesso."},
               {"transaction_data", TJson::array({entry})}};
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The process's resident memory, after the allocator has handed back what
// is free (so the figure is what is held, not what was once used).
long ResidentKb() {
  malloc_trim(0);
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The five writes of a journaled payment.
bool JournalPayment(TOperationJournal& journal, int p, const TJson& result, int64_t now) {
  TJournalEntry e;
  e.requestId = "bench-" + std::to_string(p);
  e.type = "transaction";
  e.operation = 3;
  e.amount = 1500000;
  e.startedUnix = now;
  e.started = "2027-01-15 08:00:00";
  bool ok = journal.Write(e, now);
  e.step = kStepApproved;
  ok = ok && journal.Write(e, now);
  e.step = kStepRegistered;
  e.paymentId = 77;
  ok = ok && journal.Write(e, now);
  e.step = kStepConfirmed;
  e.library = "confirmed";
  ok = ok && journal.Write(e, now);
  e.state = kJournalApproved;
  e.result = result;
  return ok && journal.Write(e, now);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string dir = "journal-bench.tmp/";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") quick = true;
    if (a == "--dir" && i + 1 < argc) dir = std::string(argv[++i]) + "/";
  }
  const int payments = quick ? 50 : 300;
  std::filesystem::remove_all(dir);
  const std::string path = dir + "operations.journal";
  const int64_t now = 1800000000;
  const TJson result = SampleResult();
  const long idle_kb = ResidentKb();
  auto journal = std::make_unique<TOperationJournal>(std::make_unique<TFileJournalStore>(path), [](const std::string&) {});
  if (!journal->Open(now)) {
    std::fprintf(stderr, "journal_bench: cannot open %s\n", path.c_str());
    return 1;
  }

  std::vector<double> per_payment;
  for (int p = 0; p < payments; ++p) {
    const auto start = Clock::now();
    const bool ok = JournalPayment(*journal, p, result, now);
    per_payment.push_back(Ms(Clock::now() - start));
    if (!ok) {
      std::fprintf(stderr, "journal_bench: a write failed\n");
      return 1;
    }
  }
  std::sort(per_payment.begin(), per_payment.end());
  double sum = 0;
  for (double v : per_payment) sum += v;
  const auto size_after = std::filesystem::file_size(path);

  // 1000 journaled payments: what the journal holds in memory for them.
  for (int p = payments; p < 1000; ++p) {
    if (!JournalPayment(*journal, p, result, now)) {
      std::fprintf(stderr, "journal_bench: a write failed\n");
      return 1;
    }
  }
  const long held_kb = ResidentKb();

  // Opening a journal of 1000 finished operations.
  journal.reset();
  const auto open_start = Clock::now();
  auto reopened = std::make_unique<TOperationJournal>(std::make_unique<TFileJournalStore>(path), [](const std::string&) {});
  reopened->Open(now);
  const double open_ms = Ms(Clock::now() - open_start);
  const auto size_1000 = std::filesystem::file_size(path);

  std::printf("journal: %d payments, 5 synced writes each, on %s\n", payments, dir.c_str());
  std::printf("journal: per payment mean %.2f ms, p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", sum / payments,
              per_payment[per_payment.size() / 2], per_payment[per_payment.size() * 95 / 100], per_payment.back());
  std::printf("journal: file after %d payments %ju bytes (compacted on the way)\n", payments,
              static_cast<uintmax_t>(size_after));
  std::printf("journal: open of 1000 operations %.1f ms, file %ju bytes\n", open_ms, static_cast<uintmax_t>(size_1000));
  const long reopened_kb = ResidentKb();
  std::printf("journal: resident memory after 1000 journaled payments %.2f KB per operation above idle "
              "(goal <= 1), after reopening them %.2f KB\n",
              (held_kb - idle_kb) * 1024.0 / 1000 / 1000, (reopened_kb - idle_kb) * 1024.0 / 1000 / 1000);
  reopened.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
