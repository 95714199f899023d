// lumora-report run as a program on a journal that holds every state and
// step (operations.journal: an earlier line of a request id that a later one
// replaces, two companies with the same request id, the journal's expiry
// marker, a torn line, and days before and after the one reported), in its
// three forms, with its exit status. The days are read in São Paulo's time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/strings.h"
#include "support/test_support.h"
#include "wire/json_message.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

const std::string kFixtures = LUMORA_REPORT_FIXTURES;
const std::string kJournal = kFixtures + "operations.journal";

struct TRun {
  int exit_code = -1;
  std::string out, err;
};

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TRun Report(const std::vector<std::string>& args, const std::string& exe = LUMORA_REPORT_EXE) {
  test::TempDir dir;
  std::string cmd = "TZ=America/Sao_Paulo " + ShellQuote(exe);
  for (const std::string& a : args) cmd += " " + ShellQuote(a);
  cmd += " 2>" + ShellQuote(dir.path() + "err");
  TRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = test::ReadFile(dir.path() + "err");
  return r;
}

// Which operations of 2026-03-10 need action, and which, read from the JSON form.
TEST(ReportTest, JsonFormNamesWhatNeedsAction) {
  const TRun r = Report({"--journal", kJournal, "--from", "2026-03-10", "--json"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  std::optional<TJson> json = ParseJsonObject(r.out);
  ASSERT_TRUE(json) << r.out;
  ASSERT_EQ((*json)["operations"].size(), 15u) << "the other days, the marker and the torn line are left out";
  std::map<std::string, std::string> actions;
  for (const TJson& a : (*json)["needs_action"]) actions[a["request_id"].get<std::string>()] = a["action"];
  const std::map<std::string, std::string> expected = {
      {"void-1", "void"},                       // registered, then undone
      {"intr-approved", "check_acquirer"},      // interrupted after the approval
      {"intr-registered", "check_acquirer"},    // the same, with a registration to void if undone
  };
  EXPECT_EQ(actions, expected);
  EXPECT_EQ((*json)["unreadable_lines"], 1);
  // The later line of a request id wins; the other company's keeps its own.
  const TJson& first = (*json)["operations"][0];
  EXPECT_EQ(first["request_id"], "paid-1");
  EXPECT_EQ(first["state"], "approved");
  EXPECT_EQ(first["payment_id"], 1001);
  EXPECT_EQ(first["amount"], "10.00");
  EXPECT_EQ((*json)["operations"][13]["company_id"], 2);
  std::map<std::string, std::pair<int, std::string>> totals;
  for (const TJson& t : (*json)["totals"])
    totals[t["operation"].get<std::string>() + "/" + t["state"].get<std::string>()] = {t["count"], t["amount"]};
  EXPECT_EQ(totals["transaction 2/approved"], std::make_pair(2, std::string("20.00")));
  EXPECT_EQ(totals["transaction 3/approved"], std::make_pair(1, std::string("25.50")));
  EXPECT_EQ(totals["transaction 2/interrupted"], std::make_pair(5, std::string("50.00")));
  EXPECT_EQ(totals["cancellation 200/approved"], std::make_pair(1, std::string("10.00")));
}

// The CSV form, whole: one line per operation, in the order they started.
TEST(ReportTest, CsvFormOfADay) {
  const TRun r = Report({"--journal", kJournal, "--from", "2026-03-10", "--csv"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out, test::ReadFile(kFixtures + "expected-2026-03-10.csv"));
}

TEST(ReportTest, TextFormListsTotalsAndActions) {
  const TRun r = Report({"--journal", kJournal, "--from", "2026-03-10", "--to", "2026-03-10"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  for (const char* part :
       {"Operações de 2026-03-10 a 2026-03-10", "  transaction 2  canceled: 3, R$ 30.00\n",
        "  void-1 (empresa 1, venda 10, payment_id 1003): registrado e desfeito: o parceiro deve estornar o payment_id\n",
        "  intr-approved (empresa 1, venda 10): interrompido após a aprovação: verificar com a adquirente\n",
        "1 linhas ilegíveis ignoradas."})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  EXPECT_EQ(r.out.find("intr-started ("), std::string::npos) << "nothing was approved: no action";
  EXPECT_EQ(r.out.find("regfail-1 ("), std::string::npos) << "never registered: no action";
}

TEST(ReportTest, ExitStatusOfDaysAndMistakes) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"--from", "2026-03-09"}, 0},                       // one confirmed payment
      {{"--to", "2026-03-11"}, 2},                         // an interruption after the approval
      {{"--from", "2026-03-12", "--to", "2026-03-20"}, 0},  // nothing
      {{"--from", "2026-03-09", "--to", "2026-03-11"}, 2},
      {{"--from", "2026-03-11", "--to", "2026-03-09"}, 1},
      {{"--from", "2026-02-30"}, 1},
      {{"--from", "10/03/2026"}, 1},
      {{"--bogus"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--journal", kJournal};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TRun r = Report(args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(r.exit_code, c.exit_code) << joined << r.err;
  }
  EXPECT_EQ(Report({"--journal", kFixtures + "missing.journal"}).exit_code, 1);
}

// Without --journal, the journal of the install folder the program sits in;
// the file is read, never changed.
TEST(ReportTest, DefaultJournalIsTheInstallFoldersAndStaysUntouched) {
  test::TempDir tree;
  fs::copy_file(LUMORA_REPORT_EXE, tree.path() + "lumora-report");
  fs::create_directories(tree.path() + "Journal");
  const std::string journal = tree.path() + "Journal/operations.journal";
  fs::copy_file(kJournal, journal);
  ::chmod(journal.c_str(), 0400);
  const auto before = fs::last_write_time(journal);
  const TRun r = Report({"--from", "2026-03-10", "--csv"}, tree.path() + "lumora-report");
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_EQ(r.out, test::ReadFile(kFixtures + "expected-2026-03-10.csv"));
  EXPECT_EQ(fs::last_write_time(journal), before);
  EXPECT_EQ(test::ReadFile(journal), test::ReadFile(kJournal));
  EXPECT_EQ(fs::directory_iterator(tree.path() + "Journal")->path().filename(), "operations.journal");
}

// One journal line of 2026-03-10 with the given members after the common ones.
std::string Line(const std::string& id, const std::string& state, const std::string& step, int64_t amount,
                 const std::string& more = "") {
  return R"({"request_id":")" + id + R"(","state":")" + state + R"(","step":")" + step +
         R"(","type":"transaction","operation":2,"amount":)" + std::to_string(amount) +
         R"(,"sale_id":10,"company_id":1,"started":"2026-03-10 09:00:00","started_unix":1773144000)" + more + "}\n";
}

std::string JournalOf(const std::string& text) {
  static test::TempDir dir;
  static int n = 0;
  const std::string path = dir.path() + "j" + std::to_string(++n) + ".journal";
  test::WriteFile(path, text);
  return path;
}

// Totals of amounts at the ends of the range neither wrap nor saturate.
TEST(ReportTest, TotalsOfExtremeAmountsAreExact) {
  const int64_t max = INT64_MAX, min = INT64_MIN;
  const std::string journal = JournalOf(Line("a", "approved", "confirmed", max) + Line("b", "approved", "confirmed", max) +
                                        Line("c", "approved", "confirmed", max) + Line("d", "canceled", "started", min) +
                                        Line("e", "canceled", "started", min));
  const TRun r = Report({"--journal", journal, "--from", "2026-03-10", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::optional<TJson> json = ParseJsonObject(r.out);
  ASSERT_TRUE(json) << r.out;
  std::map<std::string, std::string> totals;
  for (const TJson& t : (*json)["totals"]) totals[t["state"].get<std::string>()] = t["amount"];
  // 3 * (2^63 - 1) and 2 * -2^63 ten-thousandths, in reais with whole cents.
  EXPECT_EQ(totals["approved"], "2767011611056432.74");
  EXPECT_EQ(totals["canceled"], "-1844674407370955.16");
  EXPECT_EQ((*json)["operations"][0]["amount"], "922337203685477.58");
}

// A registration the sales API refused (an answer outside 200-204, or one
// without a usable id, payment_id 0) registered nothing: nothing to void.
// One that got no answer may be registered: it is listed for a check.
TEST(ReportTest, ARefusedRegistrationIsNotVoidAndAnUnansweredOneIsChecked) {
  const std::string undone = R"(,"library":"undone","result":{"type":"result","status":"canceled","reason":)";
  const std::string journal = JournalOf(
      Line("refused-500", "canceled", "undone", 100000, R"(,"payment_id":0)" + undone +
           R"({"category":"sales_api","code":500,"text":"Erro"}})") +
      Line("no-usable-id", "canceled", "undone", 100000, R"(,"payment_id":0)" + undone +
           R"({"category":"sales_api","code":200,"text":"Resposta sem id de pagamento válido"}})") +
      Line("timed-out", "canceled", "undone", 100000, R"(,"payment_id":0)" + undone +
           R"({"category":"sales_api","text":"Timeout was reached"}})") +
      Line("confirm-failed", "canceled", "undone", 100000, R"(,"payment_id":77)" + undone +
           R"({"category":"confirmation"}})"));
  const TRun r = Report({"--journal", journal, "--from", "2026-03-10", "--json"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  std::optional<TJson> json = ParseJsonObject(r.out);
  ASSERT_TRUE(json) << r.out;
  std::map<std::string, std::string> actions;
  for (const TJson& a : (*json)["needs_action"]) actions[a["request_id"].get<std::string>()] = a["action"];
  const std::map<std::string, std::string> expected = {{"timed-out", "check_sales_api"}, {"confirm-failed", "void"}};
  EXPECT_EQ(actions, expected);

  const std::string refused_only = JournalOf(
      Line("refused-500", "canceled", "undone", 100000, R"(,"payment_id":0)" + undone +
           R"({"category":"sales_api","code":500,"text":"Erro"}})"));
  const TRun quiet = Report({"--journal", refused_only, "--from", "2026-03-10"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.out;
  EXPECT_NE(quiet.out.find("Precisa de ação\n  nada\n"), std::string::npos) << quiet.out;
}

// Operations settled after a crash: a registered one the library undid is
// voided, one whose registration's fate is unknown is checked with the sales
// API, and one confirmed by the settling needs nothing.
TEST(ReportTest, SettledOperationsSayWhatTheyNeed) {
  const std::string settled =
      R"(,"result":{"type":"result","status":"canceled","reason":{"category":"service_restart","text":"x"}})";
  const std::string journal = JournalOf(
      Line("settled-approved", "canceled", "approved", 100000, settled) +
      Line("settled-registered", "canceled", "registered", 100000, R"(,"payment_id":55)" + settled) +
      Line("settled-started", "canceled", "started", 100000, settled) +
      Line("settled-confirmed", "approved", "confirmed", 100000,
           R"(,"payment_id":56,"library":"confirmed","result":{"type":"result","status":"approved"})"));
  const TRun r = Report({"--journal", journal, "--from", "2026-03-10", "--json"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  std::optional<TJson> json = ParseJsonObject(r.out);
  ASSERT_TRUE(json) << r.out;
  std::map<std::string, std::string> actions;
  for (const TJson& a : (*json)["needs_action"]) actions[a["request_id"].get<std::string>()] = a["action"];
  const std::map<std::string, std::string> expected = {{"settled-approved", "check_sales_api"},
                                                       {"settled-registered", "void"}};
  EXPECT_EQ(actions, expected);
}

// What a journal's texts hold reaches neither the terminal as controls or
// reordering marks nor a spreadsheet as a formula.
TEST(ReportTest, ControlsAreEscapedAndCsvFormulasNeutralised) {
  const std::string reason = R"(,"result":{"type":"result","status":"canceled","reason":{"category":"declined","text":")";
  const std::string journal = JournalOf(
      Line("c1", "canceled", "started", 100, reason + R"(a\u009b31mb\u0085c\u001bd\u007fe\\f"}})") +
      Line("bidi", "canceled", "started", 100, reason + R"(x\u202ey\u2066z\u200fw"}})") +
      Line("formula", "canceled", "started", 100, R"j(,"errors":[{"type":"error","message":"=HYPERLINK(1)"}])j") +
      Line("plus", "canceled", "started", 100, R"j(,"nsu":"+1","errors":[{"type":"error","message":"@SUM(A1)"}])j") +
      Line("minus", "canceled", "started", 100, R"j(,"nsu":"-2","errors":[{"type":"error","message":"\tX"}])j") +
      Line("cr", "canceled", "started", 100, R"j(,"errors":[{"type":"error","message":"\rY"}])j"));
  const TRun text = Report({"--journal", journal, "--from", "2026-03-10"});
  for (const char* part : {"a\\x9B31mb\\x85c\\x1Bd\\x7Fe\\\\f", "x\\u202Ey\\u2066z\\u200Fw"})
    EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
  for (const char* raw : {"\xC2\x9B", "\xC2\x85", "\x1B", "\x7F", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x80\x8F", "\r"})
    EXPECT_EQ(text.out.find(raw), std::string::npos) << "raw bytes " << std::string(raw).size() << "\n" << text.out;

  const TRun csv = Report({"--journal", journal, "--from", "2026-03-10", "--csv"});
  // A tab or carriage return is escaped before it could start a cell.
  for (const char* part : {",'=HYPERLINK(1),", ",'+1,", ",'@SUM(A1),", ",'-2,", ",\\x09X,", ",\\x0DY,"})
    EXPECT_NE(csv.out.find(part), std::string::npos) << part << "\n" << csv.out;
  size_t cells = 0;
  for (const std::string& line : Split(csv.out, '\n')) {
    for (const std::string& cell : Split(line, ',')) {
      ++cells;
      EXPECT_TRUE(cell.empty() || std::string("=+-@\t").find(cell[0]) == std::string::npos) << line;
    }
  }
  EXPECT_GT(cells, 60u);
}

}  // namespace
}  // namespace lumora
