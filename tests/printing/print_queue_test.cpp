/*
 * Runs a print queue end to end against a shell script that stands in for the printing program.
 * The fixture writes that script into a temporary folder and points TMPDIR at a private folder, so
 * each job's data folder can be inspected. It also builds a started queue whose log lines go to a
 * LogRecorder. Each test adds PDFs and waits for a log line, then parses calls.txt into Call
 * records and compares them with the argument vectors from Expected and the logged command lines
 * from Cmd. Marker files steer the script: codes.txt sets each call's exit code, hold and
 * release.N pause calls, and hang makes the program outlive the wait.
 */
#include "printing/print_queue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "platform/paths.h"
#include "platform/strings.h"
#include "printing/printing_support.h"
#include "support/test_support.h"

namespace lumora {
namespace {

// The fake printing program: records each call's arguments (and whether its
// data folder existed) in calls.txt, leaves a file in the data folder, then
// exits with the call's line of codes.txt (0 when none). With a file "hold"
// beside it, call N waits for "release.N"; with "hang" it sleeps for a
// minute under its own pid, recorded in hang.pid.
constexpr const char* kFakeProgram = R"SH(#!/bin/sh
here="$(dirname "$0")"
n=$(( $(cat "$here/count" 2>/dev/null || echo 0) + 1 ))
echo $n > "$here/count"
dd=""; prev=""
for a in "$@"; do [ "$prev" = "-data-dir" ] && dd="$a"; prev="$a"; done
{
  echo "call $n"
  printf 'arg[%s]\n' "$0"
  for a in "$@"; do printf 'arg[%s]\n' "$a"; done
  if [ -n "$dd" ] && [ -d "$dd" ]; then echo "data-dir exists"; echo state > "$dd/state.txt"; fi
  echo "end"
} >> "$here/calls.txt"
touch "$here/started.$n"
if [ -f "$here/hold" ]; then
  i=0
  while [ ! -f "$here/release.$n" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
fi
if [ -f "$here/hang" ]; then echo $$ > "$here/hang.pid"; exec sleep 60; fi
code=$(sed -n "${n}p" "$here/codes.txt" 2>/dev/null)
exit ${code:-0}
)SH";

// One run of the script, read back from calls.txt; args starts with the script's own path ($0), so
// args[0] is the program path and the queue's arguments follow in order.
struct Call {
  std::vector<std::string> args;
  // Set when the script found its -data-dir folder already present, which shows that the queue
  // creates the folder before it launches the program.
  bool data_dir_existed = false;
};

class PrintQueueTest : public ::testing::Test {
 protected:
  // The program folder name contains a blank, so every expectation below also checks that the
  // program path stays a single argument.
  void SetUp() override {
    prog_dir_ = dir_.path() + "program folder/";
    ASSERT_TRUE(ForceDirectories(prog_dir_));
    program_ = prog_dir_ + "SumatraPDF.exe";
    test::WriteFile(program_, kFakeProgram);
    ::chmod(program_.c_str(), 0755);
    docs_ = dir_.path() + "docs/";
    ASSERT_TRUE(ForceDirectories(docs_));
    // The data folders of the jobs go below the test's own folder.
    tmp_ = dir_.path() + "tmp/";
    ASSERT_TRUE(ForceDirectories(tmp_));
    // Records whether TMPDIR was set, and its value, so TearDown can put back exactly the earlier
    // state or unset it.
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (old) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }

  void TearDown() override {
    // The queue is destroyed before TMPDIR is restored, so a job that is still ending removes its
    // data folder under tmp_ and not elsewhere.
    queue_.reset();
    if (had_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // delete_delay_ms is 0 so the PDF and its data folder are removed as soon as a job ends, and
  // tests can check FileExists right after the completion line. Waiting for the start line keeps
  // tests from adding files before the worker runs. The hang test passes a 300 ms wait.
  TPrintQueue& MakeQueue(const std::string& printer = "Printer1", uint32_t wait_ms = 20000) {
    queue_ = std::make_unique<TPrintQueue>(program_, printer);
    queue_->SetOnLog([this](const std::string& m) { log_.Add(m); });
    TPrintQueue::TTimings t;
    t.process_wait_ms = wait_ms;
    t.delete_delay_ms = 0;
    queue_->SetTimings(t);
    queue_->Start();
    EXPECT_TRUE(log_.WaitFor("Thread de impressão iniciada"));
    return *queue_;
  }

  std::string Doc(const std::string& name) {
    std::string path = docs_ + name;
    test::WriteFile(path, test::MakePdf(name));
    return path;
  }

  // Line N of codes.txt is the exit code of call N, and a missing line means 0; for example,
  // "3\n0\n" makes the first call exit 3 and the second exit 0.
  void SetCodes(const std::string& codes) { test::WriteFile(prog_dir_ + "codes.txt", codes); }
  // Only the marker file's existence matters to the script, so it is written empty.
  void Flag(const std::string& name) { test::WriteFile(prog_dir_ + name, ""); }
  // The script touches started.N before any hold, so this turns true while call N is still paused.
  bool Started(int n) { return FileExists(prog_dir_ + "started." + std::to_string(n)); }

  std::vector<Call> Calls() {
    std::vector<Call> calls;
    // A "call N" line opens a record, and each "arg[...]" line is cut past its 4-character prefix
    // and before its closing bracket (length minus 5); for example, "arg[-silent]" yields
    // "-silent". The "end" lines and anything before the first call are ignored.
    for (const std::string& line : Split(test::ReadFile(prog_dir_ + "calls.txt"), '\n')) {
      if (line.rfind("call ", 0) == 0) {
        calls.emplace_back();
      } else if (line.rfind("arg[", 0) == 0 && !calls.empty()) {
        calls.back().args.push_back(line.substr(4, line.size() - 5));
      } else if (line == "data-dir exists" && !calls.empty()) {
        calls.back().data_dir_existed = true;
      }
    }
    return calls;
  }

  // The lines the queue logged for a job, from "Iniciando impressão".
  std::vector<std::string> JobLines(const std::string& path) {
    std::vector<std::string> out;
    bool in = false;
    for (const auto& l : log_.Lines()) {
      if (l == "Iniciando impressão: " + path) in = true;
      if (in) out.push_back(l);
      // Collection stops at the job's completion line or at its first "Erro ao imprimir" line, so
      // later jobs are left out; if neither line appears, every line after the start is returned.
      if (in && (l == "Impressão concluída: " + path || l.rfind("Erro ao imprimir " + path, 0) == 0)) break;
    }
    return out;
  }

  // The argument order the queue must use is: program, -print-to and printer, then -print-settings
  // and settings only when settings is non-empty, then -silent -exit-when-done -data-dir and the
  // folder, with the PDF last. With "fit", the data folder lands at index 8, which the tests read
  // back.
  std::vector<std::string> Expected(const std::string& settings, const std::string& data_dir,
                                    const std::string& pdf, const std::string& printer = "Printer1") {
    std::vector<std::string> a{program_, "-print-to", printer};
    if (!settings.empty()) a.insert(a.end(), {"-print-settings", settings});
    a.insert(a.end(), {"-silent", "-exit-when-done", "-data-dir", data_dir, pdf});
    return a;
  }

  // Builds the same command as the single logged string, wrapping each value in double quotes
  // exactly as given. With the printer name from the quoting test, the inner quotes appear
  // unchanged inside the outer ones.
  std::string Cmd(const std::string& settings, const std::string& data_dir, const std::string& pdf,
                  const std::string& printer = "Printer1") {
    std::string c = "\"" + program_ + "\" -print-to \"" + printer + "\"";
    if (!settings.empty()) c += " -print-settings \"" + settings + "\"";
    return c + " -silent -exit-when-done -data-dir \"" + data_dir + "\" \"" + pdf + "\"";
  }

  // True once every job's data folder under tmp_ has been removed.
  bool TmpIsEmpty() { return std::filesystem::is_empty(tmp_); }

  test::TempDir dir_;
  std::string prog_dir_, program_, docs_, tmp_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
  test::LogRecorder log_;
  // Declared last so it is destroyed first, before log_ (which its log callback writes to) and
  // before dir_ (which holds its files).
  std::unique_ptr<TPrintQueue> queue_;
};

// Covers the default path: settings "fit", a data folder named with the program's prefix and 32
// uppercase hex digits, the folder present during the run, the removal of both the folder and the
// PDF afterwards, and exactly four log lines.
TEST_F(PrintQueueTest, PrintsWithTheDefaultSettingsAndCleansUp) {
  TPrintQueue& q = MakeQueue();
  const std::string pdf = Doc("a.pdf");
  q.AddToQueue(pdf);
  ASSERT_TRUE(log_.WaitFor("Impressão concluída: " + pdf));

  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string data_dir = calls[0].args.at(8);
  ASSERT_EQ(data_dir.rfind(tmp_ + "SumatraPDF_", 0), 0u) << data_dir;
  EXPECT_TRUE(std::regex_match(data_dir.substr(tmp_.size()), std::regex("SumatraPDF_[0-9A-F]{32}"))) << data_dir;
  EXPECT_EQ(calls[0].args, Expected("fit", data_dir, pdf));
  EXPECT_TRUE(calls[0].data_dir_existed);
  // The data folder (with what the program left in it) and the PDF are gone.
  EXPECT_FALSE(DirectoryExists(data_dir));
  EXPECT_FALSE(FileExists(pdf));
  EXPECT_TRUE(TmpIsEmpty());
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"Thread de impressão iniciada", "Arquivo adicionado na fila: " + pdf,
                                                    "Iniciando impressão: " + pdf, "Impressão concluída: " + pdf}));
}

// A printer name that contains blanks and both kinds of quotes must reach the program as one argv
// entry. Exit code 5 is not retried: it is logged as a process error, and the job still ends with
// the completion line rather than "Erro ao imprimir".
TEST_F(PrintQueueTest, PrinterNameWithBlankAndQuoteStaysOneArgument) {
  const std::string printer = "Sala 2 \"HP\" O'Neil";
  TPrintQueue& q = MakeQueue(printer);
  SetCodes("5\n");
  const std::string pdf = Doc("with blank.pdf");
  q.AddToQueue(pdf);
  ASSERT_TRUE(log_.WaitFor("Impressão concluída: " + pdf));

  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string data_dir = calls[0].args.at(8);
  EXPECT_EQ(calls[0].args, Expected("fit", data_dir, pdf, printer));
  // The logged command line carries the values as they are.
  EXPECT_EQ(JobLines(pdf), (std::vector<std::string>{
                               "Iniciando impressão: " + pdf,
                               "Processo encerrado com erro (ExitCode: 5)\r\nCmd: " + Cmd("fit", data_dir, pdf, printer) +
                                   "\r\nData-dir: " + data_dir,
                               "Impressão concluída: " + pdf}));
  EXPECT_FALSE(FileExists(pdf));
}

struct ExitCase {
  const char* name;
  const char* settings;
  const char* codes;
  std::vector<bool> runs;  // per run: with -print-settings?
  bool warning;            // the retry warning is logged
  int error_code;          // -1: no error line; else the code of the last run
};

// Makes gtest print only the case name when it reports a failing parameter.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class PrintQueueExitCodeTest : public PrintQueueTest, public ::testing::WithParamInterface<ExitCase> {};

// The data folder is read two places from the end because -print-settings may be absent. Every run
// of a job is expected to reuse the first run's folder and the trimmed settings. The error line,
// when present, carries the command of the last run.
TEST_P(PrintQueueExitCodeTest, FollowsTheExitCodeRules) {
  const ExitCase& c = GetParam();
  TPrintQueue& q = MakeQueue();
  q.SetPrintSettings(c.settings);
  SetCodes(c.codes);
  const std::string pdf = Doc("doc.pdf");
  q.AddToQueue(pdf);
  ASSERT_TRUE(log_.WaitFor("Impressão concluída: " + pdf));

  auto calls = Calls();
  ASSERT_EQ(calls.size(), c.runs.size());
  const std::string data_dir = calls[0].args.at(calls[0].args.size() - 2);
  const std::string trimmed = Trim(c.settings);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].args, Expected(c.runs[i] ? trimmed : "", data_dir, pdf)) << "run " << i;
  }
  std::vector<std::string> expected{"Iniciando impressão: " + pdf};
  if (c.warning) {
    expected.push_back("Aviso: SumatraPDF retornou ExitCode 3 para -print-settings (\"" + trimmed +
                       "\"). Repetindo sem -print-settings.");
  }
  if (c.error_code >= 0) {
    expected.push_back("Processo encerrado com erro (ExitCode: " + std::to_string(c.error_code) + ")\r\nCmd: " +
                       Cmd(c.runs.back() ? trimmed : "", data_dir, pdf) + "\r\nData-dir: " + data_dir);
  }
  expected.push_back("Impressão concluída: " + pdf);
  EXPECT_EQ(JobLines(pdf), expected);
  EXPECT_FALSE(FileExists(pdf));
  EXPECT_TRUE(TmpIsEmpty());
}

// Exit code 3 with non-blank settings gives one retry without settings plus a warning; code 3 with
// no settings, or after the retry, is an error, and code 2 is not. For example, "3\n4\n" means run
// 1 with "fit" exits 3 and is warned, then run 2 without settings exits 4 and logs error code 4.
// Instances are named after the case.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintQueueExitCodeTest,
    ::testing::Values(ExitCase{"Code3RetriesWithoutSettings", "noscale", "3\n0\n", {true, false}, true, -1},
                      ExitCase{"Code3TwiceIsAnError", "noscale", "3\n3\n", {true, false}, true, 3},
                      ExitCase{"Code3WithoutSettingsIsAnError", "", "3\n", {false}, false, 3},
                      ExitCase{"BlankSettingsCountAsNone", " \t ", "3\n", {false}, false, 3},
                      ExitCase{"SettingsAreTrimmed", "  noscale\r\n", "0\n", {true}, false, -1},
                      ExitCase{"Code2IsNoError", "fit", "2\n", {true}, false, -1},
                      ExitCase{"Code1IsAnErrorWithoutRetry", "fit", "1\n", {true}, false, 1},
                      ExitCase{"Code4AfterRetryIsLogged", "fit", "3\n4\n", {true, false}, true, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrintQueueTest, FilesAddedDuringAJobPrintAfterwardsInOrder) {
  Flag("hold");
  TPrintQueue& q = MakeQueue();
  const std::string a = Doc("a.pdf"), b = Doc("b.pdf"), c = Doc("c.pdf");
  q.AddToQueue(a);
  // b and c are added only while call 1 is paused, so they are queued behind a running job.
  ASSERT_TRUE(test::Eventually([&] { return Started(1); }));
  q.AddToQueue(b);
  q.AddToQueue(c);
  // The release markers for calls 2 and 3 already exist when those calls start, so they run
  // without pausing.
  for (int n = 1; n <= 3; ++n) Flag("release." + std::to_string(n));
  ASSERT_TRUE(log_.WaitFor("Impressão concluída: " + c));

  auto calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args.back(), a);
  EXPECT_EQ(calls[1].args.back(), b);
  EXPECT_EQ(calls[2].args.back(), c);
  std::vector<std::string> done;
  for (const auto& l : log_.Lines()) {
    if (l.rfind("Impressão concluída: ", 0) == 0) done.push_back(l);
  }
  EXPECT_EQ(done, (std::vector<std::string>{"Impressão concluída: " + a, "Impressão concluída: " + b,
                                            "Impressão concluída: " + c}));
  for (const auto& f : {a, b, c}) EXPECT_FALSE(FileExists(f)) << f;
}

// The queue holds the files waiting and the one printing, by count and by
// bytes, until each job has ended; RoomFor answers against both limits.
TEST_F(PrintQueueTest, HeldJobsAndBytesCountUntilEachJobEnds) {
  Flag("hold");
  TPrintQueue& q = MakeQueue();
  const std::string a = Doc("a.pdf"), b = Doc("b.pdf");
  const uint64_t a_bytes = std::filesystem::file_size(a), b_bytes = std::filesystem::file_size(b);
  // The limits are 2 jobs and a_bytes + b_bytes + 10 bytes.
  q.SetLimits({2, a_bytes + b_bytes + 10});
  EXPECT_EQ(q.RoomFor(a_bytes), TPrintQueue::TRoom::Free);
  q.AddToQueue(a);
  ASSERT_TRUE(test::Eventually([&] { return Started(1); }));
  // Printing still counts.
  EXPECT_EQ(q.HeldJobs(), 1u);
  EXPECT_EQ(q.HeldBytes(), a_bytes);
  // With a held, b_bytes + 10 fills the limit exactly and counts as Free, while one byte more
  // gives BytesFull, so the byte limit is inclusive.
  EXPECT_EQ(q.RoomFor(b_bytes + 11), TPrintQueue::TRoom::BytesFull);
  EXPECT_EQ(q.RoomFor(b_bytes + 10), TPrintQueue::TRoom::Free);
  q.AddToQueue(b);
  EXPECT_EQ(q.HeldJobs(), 2u);
  EXPECT_EQ(q.HeldBytes(), a_bytes + b_bytes);
  // The byte limit still has 10 bytes left, but two held jobs reach the job limit, so even a
  // single byte is refused.
  EXPECT_EQ(q.RoomFor(1), TPrintQueue::TRoom::JobsFull);
  Flag("release.1");
  Flag("release.2");
  ASSERT_TRUE(log_.WaitFor("Impressão concluída: " + b));
  // The held counts can drop after the completion line is logged, so this polls instead of
  // checking once.
  EXPECT_TRUE(test::Eventually([&] { return q.HeldJobs() == 0; }));
  EXPECT_EQ(q.HeldBytes(), 0u);
  EXPECT_EQ(q.RoomFor(a_bytes + b_bytes + 10), TPrintQueue::TRoom::Free);
  EXPECT_EQ(q.RoomFor(a_bytes + b_bytes + 11), TPrintQueue::TRoom::BytesFull);
}

TEST_F(PrintQueueTest, AProgramThatDoesNotEndIsKilledAndTheJobCleanedUp) {
  Flag("hang");
  // A 300 ms process wait ends long before the script's 60-second sleep.
  TPrintQueue& q = MakeQueue("Printer1", 300);
  q.SetPrintSettings("noscale");
  const std::string pdf = Doc("slow.pdf");
  q.AddToQueue(pdf);
  ASSERT_TRUE(log_.WaitFor("Impressão concluída: " + pdf));

  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);  // no retry after a time-out
  const std::string data_dir = calls[0].args.at(8);
  EXPECT_EQ(JobLines(pdf), (std::vector<std::string>{"Iniciando impressão: " + pdf,
                                                     "Timeout aguardando SumatraPDF.\r\nCmd: " +
                                                         Cmd("noscale", data_dir, pdf) + "\r\nData-dir: " + data_dir,
                                                     "Impressão concluída: " + pdf}));
  pid_t pid = std::stoi(test::ReadFile(prog_dir_ + "hang.pid"));
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped
  // A zombie would still answer kill with signal 0, so ESRCH shows the process was both ended and
  // reaped.
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(FileExists(pdf));
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(PrintQueueTest, StopWhileAJobRunsFinishesItAndLeavesTheRest) {
  Flag("hold");
  TPrintQueue& q = MakeQueue();
  const std::string a = Doc("a.pdf"), b = Doc("b.pdf"), c = Doc("c.pdf");
  q.AddToQueue(a);
  ASSERT_TRUE(test::Eventually([&] { return Started(1); }));
  q.AddToQueue(b);
  q.AddToQueue(c);

  TPrintQueue* raw = queue_.get();
  // The queue's destructor is run on another thread because it stays inside while job a is on
  // hold; raw keeps access for polling StopRequested in the meantime.
  std::thread stopper([owned = std::move(queue_)]() mutable { owned.reset(); });
  ASSERT_TRUE(test::Eventually([&] { return raw->StopRequested(); }));
  EXPECT_FALSE(log_.Contains("Thread de impressão finalizada"));  // the job still runs
  Flag("release.1");
  stopper.join();

  // Only a ran: b and c were still waiting when the stop was requested, so their files stay in
  // place.
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_FALSE(FileExists(a));
  EXPECT_TRUE(FileExists(b));
  EXPECT_TRUE(FileExists(c));
  EXPECT_TRUE(TmpIsEmpty());
  auto lines = log_.Lines();
  ASSERT_GE(lines.size(), 3u);
  // The worker logs a's completion and then its own end as the very last line.
  EXPECT_EQ(lines[lines.size() - 2], "Impressão concluída: " + a);
  EXPECT_EQ(lines.back(), "Thread de impressão finalizada");
  EXPECT_TRUE(log_.Contains("Finalizando fila de impressão"));
}

TEST_F(PrintQueueTest, AMissingProgramIsAJobErrorAndTheFilesAreRemoved) {
  // A program path under a folder that does not exist makes the launch fail with the system error
  // text.
  program_ = prog_dir_ + "missing/SumatraPDF.exe";
  TPrintQueue& q = MakeQueue();
  const std::string pdf = Doc("a.pdf");
  q.AddToQueue(pdf);
  // The error text after " - " comes from the system, so the wait matches on a prefix.
  ASSERT_TRUE(log_.WaitFor("Erro ao imprimir " + pdf + " - ", true));
  EXPECT_EQ(JobLines(pdf), (std::vector<std::string>{"Iniciando impressão: " + pdf,
                                                     "Erro ao imprimir " + pdf + " - No such file or directory"}));
  EXPECT_FALSE(log_.Contains("Impressão concluída: " + pdf));
  EXPECT_FALSE(FileExists(pdf));
  EXPECT_TRUE(TmpIsEmpty());
}

// A missing file is only logged; the real file queued after it still becomes the first and only
// call.
TEST_F(PrintQueueTest, AMissingFileIsLoggedAndNotQueued) {
  TPrintQueue& q = MakeQueue();
  const std::string missing = docs_ + "missing.pdf";
  q.AddToQueue(missing);
  const std::string pdf = Doc("real.pdf");
  q.AddToQueue(pdf);
  ASSERT_TRUE(log_.WaitFor("Impressão concluída: " + pdf));
  EXPECT_TRUE(log_.Contains("Arquivo não encontrado: " + missing));
  EXPECT_FALSE(log_.Contains("Arquivo adicionado na fila: " + missing));
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].args.back(), pdf);
}

// The handler throws on every line, so nothing is recorded; the test polls for file removal
// instead. Here process_wait_ms keeps its TTimings default.
TEST_F(PrintQueueTest, AFailingLogHandlerDoesNotStopPrinting) {
  queue_ = std::make_unique<TPrintQueue>(program_, "Printer1");
  queue_->SetOnLog([](const std::string&) { throw std::runtime_error("log down"); });
  TPrintQueue::TTimings t;
  t.delete_delay_ms = 0;
  queue_->SetTimings(t);
  queue_->Start();
  const std::string a = Doc("a.pdf"), b = Doc("b.pdf");
  queue_->AddToQueue(a);
  queue_->AddToQueue(b);
  ASSERT_TRUE(test::Eventually([&] { return !FileExists(a) && !FileExists(b); }));
  EXPECT_EQ(Calls().size(), 2u);
}

// Checks the defaults on a queue that is never started: settings "fit" and a cooldown of 0.
TEST(PrintQueueSettingsTest, StartsAsFitAndKeepsWhatIsSet) {
  TPrintQueue q("/bin/true", "P");
  EXPECT_EQ(q.PrintSettings(), "fit");
  EXPECT_EQ(q.CooldownMs(), 0u);
  q.SetPrintSettings("noscale");
  EXPECT_EQ(q.PrintSettings(), "noscale");
}

}  // namespace
}  // namespace lumora
