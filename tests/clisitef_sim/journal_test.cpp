// Pending transactions, finalisation by document and the journal in the
// control folder, across a reload of the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace lumora::test {
namespace {

std::string DateOf(const std::string& ts) { return ts.substr(6, 2) + ts.substr(4, 2) + ts.substr(0, 4); }

class SimJournal : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sim_.ConfigureOk(), 0); }
  FunctionRun Debit(const std::string& document, const std::string& amount = "10,00") {
    FunctionRun run = RunFunction(sim_, {2, amount, document}, Answers().Menu("1"));
    EXPECT_EQ(run.result, 0);
    return run;
  }
  SimHome home_;
  LoadedSim sim_;
};

TEST_F(SimJournal, PendingTransactionIsUndoneWhenTheNextFunctionStarts) {
  const FunctionRun left = Debit("7001");
  EXPECT_EQ(sim_.Pendentes("", ""), 1);
  EXPECT_NE(home_.Journal().find("state=pending"), std::string::npos);

  ASSERT_EQ(sim_.Inicia(2, "5,00", "7002", "", "", "", ""), 10000);
  EXPECT_EQ(sim_.Pendentes("", ""), 0);
  EXPECT_NE(home_.Journal().find("state=undone"), std::string::npos);
  // A finalisation while a function runs is refused.
  EXPECT_EQ(sim_.Finaliza(1, "7001", "", "", ""), -20);

  const FunctionRun next = Debit("7003");
  // Confirming the undone one changes nothing.
  EXPECT_EQ(sim_.Finaliza(1, "7001", "", "", ""), 0);
  EXPECT_EQ(sim_.Pendentes("", ""), 1);
  EXPECT_EQ(sim_.Finaliza(1, "7003", "", "", ""), 0);
  EXPECT_EQ(sim_.Pendentes("", ""), 0);
  // The undone payment no longer exists for a cancellation.
  const FunctionRun cancel = RunFunction(
      sim_, {200, "10,00", "7004"},
      Answers().Field(516, left.Field(133)).Field(515, DateOf(left.Field(105))).Field(146, "10,00"));
  EXPECT_EQ(cancel.result, 25);
}

TEST_F(SimJournal, FinalisationActsOnTheDocumentOnly) {
  using Finalise = std::function<int32_t(int32_t, const char*)>;
  const std::pair<const char*, Finalise> entries[] = {
      {"FinalizaFuncaoSiTefInterativo",
       [&](int32_t confirm, const char* doc) { return sim_.Finaliza(confirm, doc, "20250101", "120000", ""); }},
      {"FinalizaTransacaoSiTefInterativo",
       [&](int32_t confirm, const char* doc) { return sim_.FinalizaTransacao(confirm, doc, "20250101", "120000"); }},
  };
  for (const auto& [name, finalise] : entries) {
    SCOPED_TRACE(name);
    Debit("7101");
    EXPECT_EQ(finalise(1, "9999"), 0);
    EXPECT_EQ(sim_.Pendentes("", ""), 1);
    EXPECT_EQ(finalise(2, "7101"), -20);
    EXPECT_EQ(finalise(1, nullptr), 0);
    EXPECT_EQ(sim_.Pendentes("", ""), 1);
    EXPECT_EQ(finalise(0, " 7101 "), 0);
    EXPECT_EQ(sim_.Pendentes("", ""), 0);
    // Undone: there is nothing to reprint.
    EXPECT_EQ(RunFunction(sim_, {113, "1,00", "0"}, Answers()).result, 25);
  }
}

TEST(SimJournalFiles, JournalAndPendingSurviveAReload) {
  SimHome home;
  std::string confirmed_nsu, pending_nsu;
  {
    LoadedSim sim;
    ASSERT_EQ(sim.ConfigureOk(), 0);
    const FunctionRun confirmed = RunFunction(sim, {2, "11,00", "7201"}, Answers().Menu("1"));
    ASSERT_EQ(confirmed.result, 0);
    ASSERT_EQ(sim.Finaliza(1, "7201", "", "", ""), 0);
    const FunctionRun pending = RunFunction(sim, {2, "12,00", "7202"}, Answers().Menu("1"));
    ASSERT_EQ(pending.result, 0);
    confirmed_nsu = confirmed.Field(133);
    pending_nsu = pending.Field(133);
  }
  // The image is really gone: what follows comes from the control folder.
  void* still = ::dlopen(CLISITEF_SIM_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (still) ::dlclose(still);
  ASSERT_EQ(still, nullptr);

  LoadedSim sim;
  EXPECT_EQ(sim.Pendentes("", "7202"), 1);
  ASSERT_EQ(sim.ConfigureOk(), 0);
  const FunctionRun reprint = RunFunction(sim, {113, "1,00", "0"}, Answers());
  ASSERT_EQ(reprint.result, 0);
  EXPECT_EQ(reprint.Field(56), confirmed_nsu);  // 7202 was undone when the reprint started
  EXPECT_EQ(sim.Pendentes("", ""), 0);
  const FunctionRun next = RunFunction(sim, {2, "13,00", "7203"}, Answers().Menu("1"));
  ASSERT_EQ(next.result, 0);
  EXPECT_GT(std::stoi(next.Field(133)), std::stoi(pending_nsu));
}

TEST(SimJournalFiles, AnUnwritableControlFolderFailsTheApproval) {
  SimHome home;
  // A file where the control folder's parent should be.
  WriteFile(home.path() + "CliSiTef", "not a folder");
  LoadedSim sim;
  ASSERT_EQ(sim.ConfigureOk(), 0);
  const FunctionRun run = RunFunction(sim, {2, "10,00", "7301"}, Answers().Menu("1"));
  EXPECT_EQ(run.result, -22);
  EXPECT_FALSE(run.Has(0, 133));
  EXPECT_EQ(sim.Pendentes("", ""), 0);
  // The library goes on serving: the next start is accepted.
  EXPECT_EQ(sim.Inicia(2, "10,00", "7302", "", "", "", ""), 10000);
}

}  // namespace
}  // namespace lumora::test
