// Request ids over the real WebSocket, with the stand-in library and the back
// office: a retried request is answered from the journal and runs nothing
// twice, a lost result is recovered with "/transaction/status", and the
// journal survives the service being killed at any step.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "journal/journal_store.h"
#include "e2e/payment_fixture.h"
#include "e2e/request_id_fixture.h"
#include "platform/process.h"

namespace lumora::test::payment {
namespace {

namespace fs = std::filesystem;

const char* const kBusy = "Operação TEF em andamento.";
const char* const kReused = "O campo \"request_id\" já foi usado em outra operação.";
const char* const kBadId = "O campo \"request_id\" não foi preenchido corretamente.";

class RequestIdTest : public ExecutableServiceTest {
 protected:
  // Kills the service in the middle of a payment (reached_step: the journal
  // holds it), restarts it and checks what the journal says afterwards.
  void KillDuringAPayment(const std::string& reached_step);
};

TEST_F(RequestIdTest, TheSameRequestAgainGetsTheStoredResultAndRunsNothing) {
  const std::string id = "7c1e4b7a-2f0d-4a53-9a55-6d3c1f0e8b21";
  TJson first = ApprovedDebitWithId(id);
  ASSERT_EQ(first["status"], "approved");
  const size_t starts = Record({"start"}).size();
  const size_t finalizes = Record({"finalize"}).size();

  for (int i = 0; i < 2; ++i) {
    Send(Payment("2", "100,00", Id(id)));
    EXPECT_EQ(Next(), JsonWrite(Replayed(first)));
  }
  EXPECT_EQ(Record({"start"}).size(), starts) << "no second library call";
  EXPECT_EQ(Record({"finalize"}).size(), finalizes);
  EXPECT_EQ(Registrations().size(), 1u) << "no second registration";

  EXPECT_EQ(JsonWrite(AskStatus(id)), StatusText(id, "approved", "confirmed", first));
  EXPECT_EQ(JsonWrite(AskStatus("never-sent")), StatusText("never-sent", "unknown", ""));
}

// An operation that ended by an error reply or a failure result is answered
// with it again: the retry does not start a second attempt behind the front
// end's back.
TEST_F(RequestIdTest, ErrorRepliesAndFailureResultsAreReplayedToo) {
  // A request the library refuses outright: its error, then the one outcome.
  const std::string refused = FailureResult("canceled", Reason("library", std::nullopt, "Valor inválido"));
  Send(Request("transaction", "2", R"("payer_name":"Maria Souza",)" + Id("no-amount")));
  Expect({ErrorReply("Valor inválido"), refused});
  Send(Payment("999", "10,00", Id("bad-function")));
  Expect({Confirmation("Fornecida uma modalidade inválida")});
  Send(ConfirmationAnswer());
  const std::string failure = FailureResult("canceled", Reason("library", -3, "Fornecida uma modalidade inválida"));
  Expect({failure});
  const size_t starts = Record({"start"}).size();

  Send(Request("transaction", "2", R"("payer_name":"Maria Souza",)" + Id("no-amount")));
  Expect({JsonWrite(Replayed(*ParseJsonObject(refused)))});
  Send(Payment("999", "10,00", Id("bad-function")));
  Expect({JsonWrite(Replayed(*ParseJsonObject(failure)))});
  EXPECT_EQ(Record({"start"}).size(), starts);
  EXPECT_EQ(JsonWrite(AskStatus("no-amount")), StatusText("no-amount", "canceled", "started", *ParseJsonObject(refused)));
  EXPECT_EQ(JsonWrite(AskStatus("bad-function")),
            StatusText("bad-function", "canceled", "started", *ParseJsonObject(failure)));
  EXPECT_TRUE(Registrations().empty());
}

TEST_F(RequestIdTest, TheSameIdFromASecondConnectionWhileAPromptWaitsIsBusy) {
  const std::string id = "pay-at-menu";
  Send(Payment("0", "10,00", Id(id)));
  Expect({Menu("Selecione a forma de pagamento", {"1:Debito", "2:Credito", "3:Pix"})});
  auto second = Connect();
  for (const std::string& request : {Payment("0", "10,00", Id(id)), Payment("2", "5,00", Id("another-id"))}) {
    Send(request, second.get());
    EXPECT_EQ(Next(second.get()), ErrorReply(kBusy)) << request;
  }
  // The status is answered at once on the other connection.
  EXPECT_EQ(JsonWrite(AskStatus(id, second.get())), StatusText(id, "running", "started"));
  EXPECT_EQ(JsonWrite(AskStatus("another-id", second.get())), StatusText("another-id", "unknown", ""));
  // Without an id the old silence stays.
  Send(Payment("2", "5,00"), second.get());
  EXPECT_TRUE(second->Silent(300));

  // The first payment goes on undisturbed.
  Send(MenuAnswer("1:Debito"));
  Expect({Menu("Selecione a forma de captura do cartao", {"1:Magnetico/Chip", "2:Digitado"})});
  Send(MenuAnswer("1:Magnetico/Chip"));
  Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  TJson result = NextResult();
  EXPECT_EQ(result["status"], "approved");
  EXPECT_EQ(Record({"start"}).size(), 1u);
}

TEST_F(RequestIdTest, AReusedIdWithAnotherRequestIsRefused) {
  const std::string id = "pay-100";
  ASSERT_EQ(ApprovedDebitWithId(id)["status"], "approved");
  const size_t starts = Record({"start"}).size();
  const std::string changed[] = {
      Payment("2", "50,00", Id(id)),
      Payment("3", "100,00", Id(id)),
      Request("reprint", "113", Id(id)),
  };
  for (const std::string& request : changed) {
    Send(request);
    EXPECT_EQ(Next(), ErrorReply(kReused)) << request;
  }
  const OffSchemaRequests refused;
  for (const char* bad : {R"("request_id":"")", R"("request_id":"a b")", R"("request_id":12)",
                          R"("request_id":"01234567890123456789012345678901234567890123456789012345678901234")"}) {
    Send(Payment("2", "100,00", bad));
    EXPECT_EQ(Next(), ErrorReply(kBadId)) << bad;
  }
  Send(TJsonWriter().Add("route", "/transaction/status").Add("session_uuid", uuid_).Add("type", "status")
           .Add("request_id", "a/b").ToString());
  EXPECT_EQ(Next(), ErrorReply(kBadId));
  Send(TJsonWriter().Add("route", "/transaction/status").Add("session_uuid", uuid_).Add("type", "state")
           .Add("request_id", id).ToString());
  EXPECT_EQ(Next(), ErrorReply("Campo type diferente de status."));
  EXPECT_EQ(Record({"start"}).size(), starts);
  EXPECT_EQ(Registrations().size(), 1u);
}

// The front end's connection ends after the approval while the sales API is
// slow to register: the service finishes the registration and the
// confirmation, and a new connection recovers the result with its payment id.
TEST_F(RequestIdTest, TheLostResultIsRecoveredFromANewConnection) {
  const std::string id = "lost-result";
  BackOfficeNext(R"({"delay_ms":1500})");
  Send(Payment("2", "100,00", Id(id)));
  Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  client_->Close();

  auto fresh = Connect();
  TJson status;
  ASSERT_TRUE(Eventually([&] {
    status = AskStatus(id, fresh.get());
    return status.value("state", "") != "running";
  }));
  EXPECT_EQ(status["state"], "approved");
  EXPECT_EQ(status["step"], "confirmed");
  ASSERT_TRUE(status.contains("result"));
  const TJson& entry = status["result"]["transaction_data"][0];
  EXPECT_EQ(status["result"]["status"], "approved");
  EXPECT_GT(entry["payment_id"].get<int64_t>(), 0);
  EXPECT_EQ(entry["card_number"], "550209******1234");
  EXPECT_EQ(Registrations().size(), 1u);
  std::vector<std::string> finalize = Record({"finalize"});
  ASSERT_EQ(finalize.size(), 1u);
  EXPECT_EQ(RecordField(finalize[0], 1), "1") << "confirmed in the library";
  // The journal keeps card numbers only as the library masked them.
  EXPECT_EQ(JournalText().find("5502091234"), std::string::npos);
}

// The journal's folder cannot be written (here it is a plain file): an
// operation with a request id does not start, since its retry could not be
// recognised; one without goes on as before.
TEST_F(RequestIdTest, AJournalThatCannotBeWrittenRefusesOperationsWithAnId) {
  const std::string folder = tree() + "Journal";
  fs::remove_all(folder);
  WriteFile(folder, "not a folder");
  Send(Payment("2", "100,00", Id("not-journaled")));
  EXPECT_EQ(Next(), ErrorReply("Não foi possível gravar o diário de operações."));
  EXPECT_TRUE(Record({"start"}).empty());
  EXPECT_EQ(ApprovedDebit()["status"], "approved");

  fs::remove(folder);
  fs::create_directories(folder);
  EXPECT_EQ(ApprovedDebitWithId("not-journaled", "100,00")["status"], "approved");
  EXPECT_EQ(AskStatus("not-journaled")["state"], "approved");
}

// A journal that cannot be read at start is left as it is; the service
// cannot tell what became of any id, so it says so instead of "unknown". It
// may hide an operation the library still holds pending, which the next
// function would undo blindly: nothing calls the library until it reads and
// a session start has settled what it holds.
TEST_F(RequestIdTest, AJournalThatCannotBeReadAtStartStartsNothing) {
  fs::remove_all(tree() + "Journal");
  fs::create_directories(tree() + "Journal/operations.journal/not-a-file");
  RunTheExecutable();
  if (HasFatalFailure()) return;
  EXPECT_NE(ServiceLog().find("Diário de operações: não foi possível ler o arquivo"), std::string::npos);
  EXPECT_NE(ServiceLog().find("Retomada: o diário de operações não pode ser lido"), std::string::npos);
  Send(Status("any-id"));
  EXPECT_EQ(Next(), ErrorReply("Diário de operações indisponível."));
  const size_t starts = Record({"start"}).size();
  for (const std::string& extra : {Id("any-id"), std::string()}) {
    Send(Payment("2", "100,00", extra));
    EXPECT_EQ(Next(), ErrorReply("Não foi possível gravar o diário de operações.")) << extra;
  }
  Send(TJsonWriter().Add("route", "/pinpad/status").Add("type", "status").Add("session_uuid", uuid_).ToString());
  EXPECT_EQ(Next(), ErrorReply("Erro ao verificar pinpad: Operação interrompida ainda pendente na biblioteca "
                               "TEF: inicie uma nova sessão para resolvê-la."));
  EXPECT_EQ(Record({"start"}).size(), starts) << "no library function started";
  EXPECT_TRUE(fs::is_directory(tree() + "Journal/operations.journal/not-a-file"));

  // Readable again: the next session start settles, and payments go on.
  fs::remove_all(tree() + "Journal/operations.journal");
  Send(Payment("2", "100,00"));
  EXPECT_EQ(Next(), ErrorReply("Operação interrompida ainda pendente na biblioteca TEF: inicie uma nova sessão para "
                               "resolvê-la."));
  uuid_ = StartSession(*client_, claims_);
  ASSERT_FALSE(uuid_.empty());
  EXPECT_EQ(ApprovedDebit()["status"], "approved");
}

void RequestIdTest::KillDuringAPayment(const std::string& reached_step) {
  const std::string kept = "kept-before";
  TJson kept_result = ApprovedDebitWithId(kept);
  ASSERT_EQ(kept_result["status"], "approved");
  const bool slow_decision = reached_step == "confirmed" || reached_step == "undone";
  if (slow_decision)
    WriteFile(SimSettingsPath(), StringReplaceAll(sim_settings_, "[Simulator]\n", "[Simulator]\nFinaliseDelayMs=8000\n"));
  RunTheExecutable();
  if (HasFatalFailure()) return;

  const std::string id = "killed-" + reached_step;
  const std::string marker = "\"request_id\":\"" + id + "\",\"state\":\"running\",\"step\":\"" + reached_step + "\"";
  const size_t registrations = Registrations().size();
  const size_t decisions = Record({"finalize"}).size();
  if (reached_step == "started") {
    Send(Payment("0", "10,00", Id(id)));
    Expect({Menu("Selecione a forma de pagamento", {"1:Debito", "2:Credito", "3:Pix"})});
  } else if (slow_decision) {
    // The library takes its decision only after a long pause: the service
    // is stopped with the step's line written and the library not told.
    if (reached_step == "undone") BackOfficeNext(R"({"status":400,"body":{"message":"Venda fechada"}})");
    Send(Payment("2", "10,00", Id(id)));
    Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  } else {
    BackOfficeNext(R"({"delay_ms":8000})");
    Send(Payment("2", "10,00", Id(id)));
    Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  }
  ASSERT_TRUE(Eventually([&] { return JournalText().find(marker) != std::string::npos; })) << JournalText();
  // Past the approval the sales API has the payment (a slow one holds its answer).
  if (reached_step != "started")
    ASSERT_TRUE(Eventually([&] { return Registrations().size() == registrations + 1; }));
  KillTheExecutable();
  EXPECT_EQ(Record({"finalize"}).size(), decisions) << "the library was told nothing";
  // What the service was writing when it died stays readable by the next start.
  WriteFile(SimSettingsPath(), sim_settings_);
  RunTheExecutable();
  if (HasFatalFailure()) return;
  // The sales API got the payment only once the approval was journaled. The
  // library was never told; the session start after the restart settles the
  // operation by what the library still holds for it: confirmed once the
  // sales API had registered it, undone otherwise.
  EXPECT_EQ(Registrations().size(), registrations + (reached_step == "started" ? 0 : 1));
  const bool approved = reached_step == "confirmed";
  TJson status = AskStatus(id);
  EXPECT_EQ(status["state"], approved ? "approved" : "canceled") << status;
  EXPECT_EQ(status["step"], reached_step) << status;
  ASSERT_TRUE(status.contains("result")) << status;
  if (approved) {
    EXPECT_GT(status["result"]["transaction_data"][0].value("payment_id", 0), 0) << status;
  } else {
    EXPECT_EQ(status["result"]["reason"]["category"], "service_restart") << status;
  }
  std::vector<std::string> finalize = Record({"finalize"});
  if (reached_step == "started") {
    EXPECT_EQ(finalize.size(), decisions) << "nothing was pending";
  } else {
    ASSERT_EQ(finalize.size(), decisions + 1);
    EXPECT_EQ(RecordField(finalize.back(), 1), approved ? "1" : "0");
  }
  // A retry is answered from the journal and runs nothing.
  Send(Payment(reached_step == "started" ? "0" : "2", "10,00", Id(id)));
  EXPECT_EQ(Next(), JsonWrite(Replayed(status["result"])));
  EXPECT_NE(ServiceLog().find("Diário de operações: operação " + id + " interrompida na etapa " + reached_step + "."),
            std::string::npos);
  EXPECT_NE(ServiceLog().find("Retomada: operação " + id), std::string::npos);
  EXPECT_EQ(JsonWrite(AskStatus(kept)), StatusText(kept, "approved", "confirmed", kept_result));

  TJson after = ApprovedDebitWithId("after-the-kill", "20,00");
  EXPECT_EQ(after["status"], "approved");
  EXPECT_EQ(AskStatus("after-the-kill")["state"], "approved");
}

// Killed while the library holds the confirmation of a payment the front
// end did not name: the journal knows it under an id of the service's own,
// and the restart settles it all the same (confirmed, registered once).
TEST_F(RequestIdTest, APaymentWithoutAnIdIsJournaledAndSettledAfterAKill) {
  WriteFile(SimSettingsPath(), StringReplaceAll(sim_settings_, "[Simulator]\n", "[Simulator]\nFinaliseDelayMs=8000\n"));
  RunTheExecutable();
  if (HasFatalFailure()) return;
  Send(Payment("2", "10,00"));
  Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  ASSERT_TRUE(Eventually([&] { return JournalText().find(R"("state":"running","step":"confirmed")") != std::string::npos; }))
      << JournalText();
  EXPECT_NE(JournalText().find(R"("request_id":"service:)"), std::string::npos);
  KillTheExecutable();
  WriteFile(SimSettingsPath(), sim_settings_);
  RunTheExecutable();
  if (HasFatalFailure()) return;
  std::vector<std::string> finalize = Record({"finalize"});
  ASSERT_EQ(finalize.size(), 1u);
  EXPECT_EQ(RecordField(finalize[0], 1), "1") << "confirmed by the settling";
  EXPECT_EQ(Registrations().size(), 1u);
  EXPECT_NE(JournalText().find(R"("state":"approved","step":"confirmed")"), std::string::npos) << JournalText();
}

// Killed again while the settling itself waits for the library: the next
// start settles the operation once more, from the line written before the
// settling's step.
TEST_F(RequestIdTest, KilledDuringTheSettlingIsSettledAtTheNextStart) {
  const std::string id = "killed-twice";
  const std::string slow = StringReplaceAll(sim_settings_, "[Simulator]\n", "[Simulator]\nFinaliseDelayMs=8000\n");
  WriteFile(SimSettingsPath(), slow);
  RunTheExecutable();
  if (HasFatalFailure()) return;
  Send(Payment("2", "10,00", Id(id)));
  Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  ASSERT_TRUE(Eventually([&] { return JournalText().find(R"("state":"running","step":"confirmed")") != std::string::npos; }));
  KillTheExecutable();

  // The restart's session start settles: the library is slow again, and the
  // service is killed while it waits.
  client_.reset();
  child_.emplace(TChildProcess::Spawn({tree() + "SvcLumoraSiTef"}));
  auto c = std::make_unique<WssClient>();
  ASSERT_TRUE(Eventually([&] { return c->Connect(port(), "", 2000); }));
  ASSERT_TRUE(c->SendText(TJsonWriter().Add("route", "/session/start").Add("type", "session").Add("token", SessionToken(claims_)).ToString()));
  ASSERT_TRUE(Eventually([&] { return JournalText().find(R"("settling":"confirm")") != std::string::npos; })) << JournalText();
  c.reset();
  KillTheExecutable();

  WriteFile(SimSettingsPath(), sim_settings_);
  RunTheExecutable();
  if (HasFatalFailure()) return;
  TJson status = AskStatus(id);
  EXPECT_EQ(status["state"], "approved") << status;
  EXPECT_GT(status["result"]["transaction_data"][0].value("payment_id", 0), 0) << status;
  EXPECT_EQ(Registrations().size(), 1u);
  std::vector<std::string> finalize = Record({"finalize"});
  ASSERT_FALSE(finalize.empty());
  EXPECT_EQ(RecordField(finalize.back(), 1), "1");
}

// A journal line that cannot be written stops the money step it guards: one
// row per step, the failure injected into the journal's store (the line is
// half written, as on a full disk). Before the library is called nothing
// starts; from the approval on, the payment is undone and the result says
// why; the status never reads a step behind the money's.
TEST_F(RequestIdTest, NoJournalLineNoMoneyStep) {
  struct Case {
    const char* step;          // the step whose line fails
    const char* back_office;   // the next registration's behaviour
    size_t registrations;      // POSTs the back office got
    const char* category;      // the result's reason
  } cases[] = {
      {"started", "", 0, ""},
      {"approved", "", 0, "journal"},
      {"registered", "", 1, "journal"},
      {"confirmed", "", 1, "journal"},
      {"undone", R"({"status":400,"body":{"message":"Venda fechada"}})", 1, "sales_api"},
  };
  struct ClearFault {
    ~ClearFault() { TFileJournalStore::SetAppendFault(nullptr); }
  } clear_fault;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string id = std::string("disk-") + c.step;
    const std::string mark = "\"request_id\":\"" + id + "\"";
    const std::string step = std::string("\"step\":\"") + c.step + "\"";
    TFileJournalStore::SetAppendFault([=](const std::string& line) -> std::optional<size_t> {
      if (line.find(mark) == std::string::npos || line.find(step) == std::string::npos) return std::nullopt;
      return line.size() / 2;
    });
    if (*c.back_office) BackOfficeNext(c.back_office);
    const size_t starts = Record({"start"}).size();
    const size_t registrations = Registrations().size();
    Send(Payment("2", "10,00", Id(id)));
    if (c.step == std::string("started")) {
      EXPECT_EQ(Next(), ErrorReply("Não foi possível gravar o diário de operações."));
      EXPECT_EQ(Record({"start"}).size(), starts) << "the library is not called";
      EXPECT_EQ(JsonWrite(AskStatus(id)), StatusText(id, "unknown", ""));
      continue;
    }
    Expect(Concat({CardRead(), PinAndHost(), Approval()}));
    ASSERT_TRUE(SkipToConfirmation()) << "the library reports the undo";
    Send(ConfirmationAnswer());
    TJson result = NextResult();
    EXPECT_EQ(result["status"], "canceled");
    EXPECT_EQ(result["reason"]["category"], c.category);
    EXPECT_EQ(Registrations().size(), registrations + c.registrations);
    std::vector<std::string> finalize = Record({"finalize"});
    ASSERT_FALSE(finalize.empty());
    EXPECT_EQ(RecordField(finalize.back(), 1), "0") << "undone in the library";
    TJson status = AskStatus(id);
    EXPECT_EQ(status["state"], "canceled");
    EXPECT_EQ(status["step"], "undone");
  }
  TFileJournalStore::SetAppendFault(nullptr);
  // No torn line stays in the file: every line reads.
  for (const std::string& line : Split(JournalText(), '\n'))
    if (!line.empty()) EXPECT_TRUE(ParseJsonObject(line)) << line;
  EXPECT_EQ(ApprovedDebitWithId("after-the-disk", "20,00")["status"], "approved");
  EXPECT_EQ(AskStatus("after-the-disk")["step"], "confirmed");
}

// The same for real: the journal's folder is a tmpfs, remounted read-only
// once the operation's first line is on it (a disk that fails). The approval
// is undone, not registered.
TEST_F(RequestIdTest, ADiskThatFailsAfterTheFirstLine) {
  const std::string folder = tree() + "Journal";
  fs::create_directories(folder);
  const TTmpfsMount tmpfs(folder, "1m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here (needs root)";
  const std::string id = "failing-disk";
  Send(Payment("0", "10,00", Id(id)));
  Expect({Menu("Selecione a forma de pagamento", {"1:Debito", "2:Credito", "3:Pix"})});
  ASSERT_NE(JournalText().find(id), std::string::npos);
  ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
  Send(MenuAnswer("1:Debito"));
  Expect({Menu("Selecione a forma de captura do cartao", {"1:Magnetico/Chip", "2:Digitado"})});
  Send(MenuAnswer("1:Magnetico/Chip"));
  Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  ASSERT_TRUE(SkipToConfirmation());
  Send(ConfirmationAnswer());
  TJson result = NextResult();
  EXPECT_EQ(result["status"], "canceled");
  EXPECT_EQ(result["reason"]["category"], "journal");
  EXPECT_TRUE(Registrations().empty());
  EXPECT_EQ(RecordField(Record({"finalize"}).back(), 1), "0");
  EXPECT_NE(ServiceLog().find("Diário de operações: o arquivo não aceita gravações"), std::string::npos);
  for (const std::string& line : Split(JournalText(), '\n'))
    if (!line.empty()) EXPECT_TRUE(ParseJsonObject(line)) << line;
}

// A disk that is full when the service starts (the journal's folder a small
// tmpfs filled to the last block): the journal cannot be rewritten and
// operations with an id are refused. Once room is made, the next one
// succeeds without a restart and what was journaled before is known again.
TEST_F(RequestIdTest, AFullDiskAtStartThenFreedNeedsNoRestart) {
  const std::string folder = tree() + "Journal";
  client_.reset();
  StopService();
  fs::create_directories(folder);
  const TTmpfsMount tmpfs(folder, "64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here (needs root)";
  auto restart = [&] {
    client_.reset();
    StopService();
    StartService();
    client_ = Connect();
    uuid_ = StartSession(*client_, claims_);
    ASSERT_FALSE(uuid_.empty());
  };
  restart();
  ASSERT_EQ(ApprovedDebitWithId("before-full")["status"], "approved");
  client_.reset();
  StopService();
  {
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  ASSERT_NO_FATAL_FAILURE(restart());
  EXPECT_NE(ServiceLog().find("Diário de operações: não foi possível regravar o arquivo"), std::string::npos);
  Send(Status("before-full"));
  EXPECT_EQ(Next(), ErrorReply("Diário de operações indisponível."));
  const size_t starts = Record({"start"}).size();
  Send(Payment("2", "100,00", Id("after-freed")));
  EXPECT_EQ(Next(), ErrorReply("Não foi possível gravar o diário de operações."));
  EXPECT_EQ(Record({"start"}).size(), starts);

  fs::remove(folder + "/filler");
  EXPECT_EQ(ApprovedDebitWithId("after-freed")["status"], "approved");
  EXPECT_EQ(AskStatus("after-freed")["state"], "approved");
  EXPECT_EQ(AskStatus("before-full")["state"], "approved");
  EXPECT_NE(ServiceLog().find("Diário de operações: o arquivo voltou a ser lido e gravado"), std::string::npos);
}

// Two companies, one request id: each sees its own operation only.
TEST_F(RequestIdTest, AnotherCompanysIdIsAnotherOperation) {
  const std::string id = "shared-id";
  TJson ours = ApprovedDebitWithId(id);
  ASSERT_EQ(ours["status"], "approved");
  auto other = Connect();
  SessionClaims claims = claims_;
  claims.company_id = "22";
  const std::string our_uuid = uuid_;
  uuid_ = StartSession(*other, claims);
  ASSERT_FALSE(uuid_.empty());
  EXPECT_EQ(JsonWrite(AskStatus(id, other.get())), StatusText(id, "unknown", ""));
  Send(Payment("2", "100,00", Id(id)), other.get());
  Expect(Concat({CardRead(), PinAndHost(), Approval()}),
         other.get());
  TJson theirs = NextResult(other.get());
  EXPECT_EQ(theirs["status"], "approved");
  EXPECT_FALSE(theirs.contains("replayed"));
  EXPECT_EQ(theirs["transaction_data"][0]["company_id"], 22);
  EXPECT_EQ(Registrations().size(), 2u);
  EXPECT_EQ(JsonWrite(AskStatus(id, other.get())), StatusText(id, "approved", "confirmed", theirs));
  uuid_ = our_uuid;
  EXPECT_EQ(JsonWrite(AskStatus(id)), StatusText(id, "approved", "confirmed", ours));
}

// Texts that reach the journal, the sales API or the library have a bound;
// one past it is refused naming the member, before anything starts.
TEST_F(RequestIdTest, OversizedMembersAreRefusedBeforeAnythingStarts) {
  struct Case {
    std::string request;
    std::string error;
  } cases[] = {
      {Request("transaction", "2", R"("payer_name":")" + std::string(101, 'M') + R"(","transaction_value":"1,00")"),
       "O campo \"payer_name\" passa de 100 caracteres."},
      {Request("cancellation", "200",
               R"("cancellation_nsu":")" + std::string(21, '1') + R"(","transaction_date":"2025-01-01")"),
       "O campo \"cancellation_nsu\" passa de 20 caracteres."},
      {Request("cancellation", "200", R"("cancellation_nsu":"1","transaction_date":")" + std::string(33, '2') + "\""),
       "O campo \"transaction_date\" passa de 32 caracteres."},
      {Request("transaction", std::string(33, '0'), R"("payer_name":"M","transaction_value":"1,00")"),
       "O campo \"operation\" passa de 32 caracteres."},
      {Payment("2", "1,00", R"("sale_id":")" + std::string(33, '7') + "\""),
       "O campo \"sale_id\" passa de 32 caracteres."},
  };
  for (const Case& c : cases) {
    Send(c.request + std::string());
    EXPECT_EQ(Next(), ErrorReply(c.error)) << c.request.substr(0, 120);
  }
  EXPECT_TRUE(Record({"start"}).empty());
  // A name of 100 characters, accented ones counted as one, goes through.
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xC3\xA7";
  Send(Request("transaction", "2", R"("payer_name":")" + name + R"(","transaction_value":"1,00")"));
  Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  EXPECT_EQ(NextResult()["transaction_data"][0]["payer_name"], name);
}

class RequestIdFloodTest : public RequestIdTest {
 protected:
  RequestIdFloodTest() { ini_extra_ = "journal_max_operations=10\r\n"; }
};

// A flood of operations past the journal's count bound: the approved payment
// stays (its retry is answered from the journal, nothing charged again); the
// refused ones pushed out read "expired", not "unknown".
TEST_F(RequestIdFloodTest, AFloodDoesNotEvictAPayment) {
  TJson paid = ApprovedDebitWithId("paid");
  ASSERT_EQ(paid["status"], "approved");
  for (int i = 0; i < 15; ++i) {
    Send(Payment("999", "10,00", Id("refused-" + std::to_string(i))));
    ASSERT_TRUE(SkipToConfirmation());
    Send(ConfirmationAnswer());
    EXPECT_EQ(NextResult()["status"], "canceled");
  }
  EXPECT_EQ(AskStatus("refused-0")["state"], "expired");
  EXPECT_EQ(AskStatus("refused-14")["state"], "canceled");
  EXPECT_EQ(JsonWrite(AskStatus("paid")), StatusText("paid", "approved", "confirmed", paid));
  const size_t starts = Record({"start"}).size();
  Send(Payment("2", "100,00", Id("paid")));
  EXPECT_EQ(Next(), JsonWrite(Replayed(paid)));
  EXPECT_EQ(Record({"start"}).size(), starts);
  EXPECT_EQ(Registrations().size(), 1u);
}

TEST_F(RequestIdTest, KilledBeforeTheApproval) { KillDuringAPayment("started"); }

TEST_F(RequestIdTest, KilledAfterTheApproval) { KillDuringAPayment("approved"); }

TEST_F(RequestIdTest, KilledAtTheConfirmation) { KillDuringAPayment("confirmed"); }

TEST_F(RequestIdTest, KilledAtTheUndo) { KillDuringAPayment("undone"); }

}  // namespace
}  // namespace lumora::test::payment
