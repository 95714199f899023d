// The service executable killed with SIGKILL in the middle of payments, with
// the stand-in library keeping its pending transactions across restarts and
// the back office keeping its registrations: after the restarts the journal,
// the library and the sales API agree on every payment.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/request_id_fixture.h"
#include "journal/journal.h"

namespace lumora::test::payment {
namespace {

// One transaction of the stand-in library's own journal.
struct TLibraryEntry {
  std::string state;  // pending, confirmed, undone
  std::string nsu, host_nsu, document;
};

class CrashTest : public ExecutableServiceTest {
 protected:
  // The service's journal: the last line of each operation.
  std::map<std::string, TJournalEntry> Operations() const {
    std::map<std::string, TJournalEntry> out;
    for (const std::string& line : Split(JournalText(), '\n')) {
      std::optional<TJson> json = ParseJsonObject(line);
      std::optional<TJournalEntry> e = json ? TJournalEntry::FromJson(*json) : std::nullopt;
      if (e) out[e->requestId] = *e;
    }
    return out;
  }
  // The library's transactions, from the file it keeps in its control folder.
  std::vector<TLibraryEntry> LibraryEntries() const {
    std::vector<TLibraryEntry> out;
    const std::string text = ReadFile(tree() + "dll/CliSiTef/NaoExcluirControleCliSiTef/CliSiTefSim.jnl");
    for (const std::string& line : Split(text, '\n')) {
      if (line.rfind("entry\t", 0) != 0) continue;
      TLibraryEntry e;
      for (const std::string& field : Split(line, '\t')) {
        const size_t eq = field.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = field.substr(0, eq), value = field.substr(eq + 1);
        if (name == "state") e.state = value;
        if (name == "nsu") e.nsu = value;
        if (name == "host_nsu") e.host_nsu = value;
        if (name == "document") e.document = value;
      }
      out.push_back(e);
    }
    return out;
  }
  // The NSU of each registration the back office holds, by payment id.
  std::map<int64_t, std::string> RegisteredNsus() {
    std::map<int64_t, std::string> out;
    for (const TJson& r : Registrations()) {
      std::optional<TJson> body = ParseJsonObject(r.value("body", ""));
      std::string nsu;
      if (body && (*body)["transaction_data"].is_array() && !(*body)["transaction_data"].empty())
        nsu = (*body)["transaction_data"][0].value("nsu_code", "");
      out[r.value("payment_id", int64_t{0})] = nsu;
    }
    return out;
  }
  // Starts the executable with the journal's disk filling up at the line
  // that holds every part of when ('|'-separated).
  void RunTheExecutableWithADiskFullAt(const std::string& when) {
    ::setenv("LD_PRELOAD", LUMORA_DISK_FULL_PRELOAD, 1);
    ::setenv("LUMORA_DISK_FULL_WHEN", when.c_str(), 1);
    RunTheExecutable();
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("LUMORA_DISK_FULL_WHEN");
  }
};

// The disk fills up right after the registration: the confirmation's line
// cannot be written, so the service undoes the approval (whose own line
// cannot be written either) and reports it canceled; the journal on disk
// still reads "registered". Killed then, the restart must not confirm what the
// library already undid: canceled, and the payment id listed to void.
TEST_F(CrashTest, AFullDiskAfterTheRegistrationThenAKillEndsCanceledAndListedToVoid) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's runtime must come first in the executable's libraries";
  const std::string id = "full-disk";
  RunTheExecutableWithADiskFullAt("\"request_id\":\"" + id + "\"|\"step\":\"confirmed\"");
  if (HasFatalFailure()) return;
  Send(Payment("2", "10,00", Id(id)));
  Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  ASSERT_TRUE(SkipToConfirmation()) << "the library reports the undo";
  Send(ConfirmationAnswer());
  TJson result = NextResult();
  EXPECT_EQ(result["status"], "canceled") << result;
  EXPECT_EQ(result["reason"]["category"], "journal") << result;
  ASSERT_EQ(Registrations().size(), 1u);
  const int64_t payment_id = Registrations()[0].value("payment_id", int64_t{0});
  EXPECT_GT(payment_id, 0);
  ASSERT_EQ(Operations()[id].step, "registered") << JournalText();
  KillTheExecutable();

  RunTheExecutable();  // a disk with room again
  if (HasFatalFailure()) return;
  const TJson status = AskStatus(id);
  EXPECT_EQ(status["state"], "canceled") << status;
  const TJournalEntry settled = Operations()[id];
  EXPECT_EQ(settled.state, kJournalCanceled);
  ASSERT_TRUE(settled.paymentId);
  EXPECT_EQ(*settled.paymentId, payment_id);
  EXPECT_EQ(JournalActionOf(settled), TJournalAction::Void);
  std::vector<std::string> finalize = Record({"finalize"});
  ASSERT_EQ(finalize.size(), 1u) << "only the undo before the kill";
  EXPECT_EQ(RecordField(finalize[0], 1), "0");
  for (const TLibraryEntry& e : LibraryEntries()) EXPECT_NE(e.state, "confirmed") << e.nsu;
  EXPECT_EQ(Registrations().size(), 1u);
}

// Payments killed at random moments (the seeds are printed; a failure is
// replayed with LUMORA_CRASH_SEED), each followed by a restart and a session
// start: nothing is left interrupted, and a payment is approved if and only
// if the library confirmed it and the sales API holds exactly one
// registration with its payment id; every other registration is listed.
TEST_F(CrashTest, KillsAtRandomMomentsLeaveNoDisagreement) {
  const int payments = kSanitized ? 12 : 50;
  const char* given = ::getenv("LUMORA_CRASH_SEED");
  const uint32_t seed = given ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : 20261214u;
  std::printf("seed %u, %d payments\n", seed, payments);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  // The library and the sales API take a while to decide, so that kills
  // land on every step, not only on the card's prompts.
  WriteFile(SimSettingsPath(), StringReplaceAll(sim_settings_, "[Simulator]\n", "[Simulator]\nFinaliseDelayMs=300\n"));
  RunTheExecutable();
  if (HasFatalFailure()) return;
  // How long a whole payment takes here: kills fall within it.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(ApprovedDebitWithId("measured")["status"], "approved");
  const int whole_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  std::uniform_int_distribution<int> kill_at(0, whole_ms + 400);
  std::uniform_int_distribution<int> registration_delay(0, 400);

  for (int i = 0; i < payments; ++i) {
    const int delay = registration_delay(random), at = kill_at(random);
    std::printf("payment %d: registration after %d ms, killed at %d ms\n", i, delay, at);
    BackOfficeNext(R"({"delay_ms":)" + std::to_string(delay) + "}");
    Send(Payment("2", std::to_string(11 + i) + ",00", Id("random-" + std::to_string(i))));
    std::this_thread::sleep_for(std::chrono::milliseconds(at));
    KillTheExecutable();
    if (HasFatalFailure()) return;
    RunTheExecutable();  // its session start settles what the kill left
    if (HasFatalFailure()) return;
  }

  const std::map<std::string, TJournalEntry> operations = Operations();
  const std::vector<TLibraryEntry> library = LibraryEntries();
  const std::map<int64_t, std::string> registered = RegisteredNsus();
  std::map<std::string, const TJournalEntry*> by_nsu;
  size_t approved = 0;
  for (const auto& [id, e] : operations) {
    EXPECT_NE(e.state, kJournalInterrupted) << id << " at " << e.step;
    EXPECT_NE(e.state, kJournalRunning) << id << " at " << e.step;
    if (!e.nsu.empty()) by_nsu[e.nsu] = &e;
    if (e.state != kJournalApproved) continue;
    ++approved;
    ASSERT_TRUE(e.paymentId) << id;
    EXPECT_EQ(registered.count(*e.paymentId), 1u) << id << ": the sales API holds its registration";
  }
  std::printf("%zu of %d payments approved\n", approved, payments + 1);
  std::map<std::string, int> ends;  // where the kills landed, as settled
  for (const auto& [id, e] : operations) ++ends[e.state + " at " + e.step];
  for (const auto& [end, count] : ends) std::printf("  %s: %d\n", end.c_str(), count);
  for (const TLibraryEntry& t : library) {
    EXPECT_NE(t.state, "pending") << "NSU " << t.nsu << " left pending";
    const TJournalEntry* e = by_nsu.count(t.nsu) ? by_nsu[t.nsu] : by_nsu.count(t.host_nsu) ? by_nsu[t.host_nsu] : nullptr;
    const bool approved_here = e && e->state == kJournalApproved;
    EXPECT_EQ(t.state == "confirmed", approved_here)
        << "NSU " << t.nsu << ": library " << t.state << ", journal " << (e ? e->state + " at " + e->step : "none");
  }
  // Each registration belongs to an approved payment, or is listed: to void
  // when its payment id is known, to check with the sales API otherwise.
  for (const auto& [payment_id, nsu] : registered) {
    const TJournalEntry* e = by_nsu.count(nsu) ? by_nsu[nsu] : nullptr;
    ASSERT_NE(e, nullptr) << "payment id " << payment_id << " (NSU " << nsu << ") is in no operation";
    if (e->state == kJournalApproved) {
      EXPECT_EQ(e->paymentId, std::optional<int64_t>(payment_id)) << e->requestId;
      continue;
    }
    const TJournalAction action = JournalActionOf(*e);
    EXPECT_TRUE(action == TJournalAction::Void || action == TJournalAction::CheckSalesApi)
        << e->requestId << " (" << e->state << " at " << e->step << ") holds payment id " << payment_id
        << " and is not listed";
    if (action == TJournalAction::Void) EXPECT_EQ(e->paymentId, std::optional<int64_t>(payment_id)) << e->requestId;
  }
}

}  // namespace
}  // namespace lumora::test::payment
