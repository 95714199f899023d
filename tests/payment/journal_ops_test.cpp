// The journal entry of one payment: the typed result's payment id, NSU and
// status become the entry's fields, the lines keep the result messages as
// the front end got them, and the entry's final state follows the outcome.
#include <gtest/gtest.h>

#include "payment_fixture.h"
#include "wire/json_writer.h"

namespace lumora::test {
namespace {

class JournaledOperationTest : public PaymentFixture {
 protected:
  TJournalEntry Entry(const std::string& id) {
    TJournalEntry e;
    e.requestId = id;
    e.type = "transaction";
    e.companyId = 42;
    return e;
  }
  TJournalEntry Stored(const std::string& id) {
    std::optional<TJournalEntry> e = Journal().Find(42, id);
    EXPECT_TRUE(e) << id;
    return e.value_or(TJournalEntry{});
  }
};

TEST_F(JournaledOperationTest, TheApprovalsFieldsComeFromTheTypedResult) {
  TOutcome result = TOutcome::Approval(
      "ok", *ParseJson(R"([{"sale_id":1,"operation":"credit","nsu_code":"000123"},{"sale_id":1,"nsu_code":"9"}])"));
  {
    TJournaledOperation op(Journal(), nullptr, Entry("a-1"));
    ASSERT_TRUE(op.Begin());
    EXPECT_EQ(Stored("a-1").state, kJournalRunning);
    ASSERT_TRUE(op.Step(kStepApproved, &result));
    TJournalEntry approved = Stored("a-1");
    EXPECT_EQ(approved.nsu, "000123") << "the first entry's";
    EXPECT_FALSE(approved.paymentId) << "not registered yet";
    result.SetRegistration(77, 42);
    ASSERT_TRUE(op.Step(kStepRegistered, &result));
    ASSERT_TRUE(op.Step(kStepConfirmed, &result));
    op.SetResult(result);
  }
  TJournalEntry e = Stored("a-1");
  EXPECT_EQ(e.state, kJournalApproved);
  EXPECT_EQ(e.step, kStepConfirmed);
  EXPECT_EQ(e.library, "confirmed");
  EXPECT_EQ(e.paymentId, 77);
  EXPECT_EQ(e.nsu, "000123");
  ASSERT_TRUE(e.approved && e.result);
  EXPECT_EQ(JsonWrite(*e.result), JsonWrite(result.Wire())) << "kept as sent, for a replay";
  EXPECT_EQ(*e.approved, *e.result);
  // The line is the journal's own format: it reads back as written.
  const std::string last_line = Store().content.substr(Store().content.rfind('\n', Store().content.size() - 2) + 1);
  std::optional<TJournalEntry> read = TJournalEntry::FromJson(*ParseJsonObject(last_line));
  ASSERT_TRUE(read);
  EXPECT_EQ(JsonWrite(read->ToJson()), JsonWrite(e.ToJson()));
}

// The final state: the outcome's status, else what was (or was not) told.
TEST_F(JournaledOperationTest, TheFinalStateFollowsTheOutcome) {
  const TOperationState::TReason why{kReasonDeclined, 51, "negada"};
  struct Case {
    const char* id;
    std::optional<TOutcome> outcome;
    bool error;  // an error reply was sent
    const char* state;
  } cases[] = {
      {"s-1", TOutcome::Failure(TOutcomeStatus::Unauthorized, "n", why), false, kJournalUnauthorized},
      {"s-2", TOutcome::Failure(TOutcomeStatus::Canceled, "n", why), false, kJournalCanceled},
      {"s-3", TOutcome::Approval("ok", TJson::array()), false, kJournalApproved},
      {"s-4", std::nullopt, true, kJournalFailed},
      {"s-5", std::nullopt, false, kJournalInterrupted},
  };
  for (const Case& c : cases) {
    {
      TJournaledOperation op(Journal(), nullptr, Entry(c.id));
      ASSERT_TRUE(op.Begin());
      if (c.error) op.NoteError(TJson{{"type", "error"}, {"message", "x"}});
      if (c.outcome) op.SetResult(*c.outcome);
    }
    EXPECT_EQ(Stored(c.id).state, c.state) << c.id;
  }
}

// A line that cannot be written is refused and logged with the request id.
TEST_F(JournaledOperationTest, AStepThatIsNotOnDiskIsRefused) {
  std::vector<std::string> logged;
  TJournaledOperation op(Journal(), [&](const std::string& line) { logged.push_back(line); }, Entry("f-1"));
  ASSERT_TRUE(op.Begin());
  Store().fail = true;
  EXPECT_FALSE(op.Step(kStepApproved, nullptr));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("f-1 (etapa approved)"), std::string::npos) << logged[0];
  Store().fail = false;
}

}  // namespace
}  // namespace lumora::test
