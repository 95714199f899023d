// The outcome of a "/transaction": how the library's end (an approval or
// not, a cancellation pending or not, the front end gone after the approval)
// becomes the result messages the front end sees and the one outcome the
// payment records and its journal entry keeps.
#include <gtest/gtest.h>

#include "payment_fixture.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora::test {
namespace {

// An approved function of the library that moves no money (a communication
// test): confirmed without the sales API.
std::unique_ptr<TKaCliSiTefResp> AdministrativeResponse() {
  auto r = std::make_unique<TKaCliSiTefRespCliSiTef>();
  r->GravaInformacao(121, "TESTE DE COMUNICACAO\nOK");
  r->ConteudoToProperty();
  r->SetIndiceFPG_ECF("110");
  return r;
}

class PaymentOutcomeTest : public PaymentFixture {
 protected:
  PaymentOutcomeTest() { Bind(); }
  // The "status" of every result message sent, in order.
  std::vector<std::string> ResultStatuses() const {
    std::vector<std::string> statuses;
    for (const std::string& sent : channel_.Sent()) {
      std::optional<TJson> json = ParseJsonObject(sent);
      if (json && json->value("type", "") == "result") statuses.push_back(json->value("status", ""));
    }
    return statuses;
  }
};

TEST_F(PaymentOutcomeTest, TheLibrarysEndGivesOneOutcome) {
  struct Case {
    const char* what;
    bool approved;               // the library hands an approval over
    bool cancel_pending;         // a cancellation was taken before the library ended
    bool gone_after_approval;    // the front end's connection ended after the approval
    std::vector<std::string> results;  // sent, in order
    const char* outcome;
    const char* journal_step;
    std::vector<bool> confirms;  // what the library was told
  } cases[] = {
      {"approved", true, false, false, {"approved"}, "approved", kStepConfirmed, {true}},
      // The undone approval is answered "unauthorized"; the "canceled" that
      // follows is the outcome.
      {"approval with a cancellation pending", true, true, false, {"unauthorized", "canceled"}, "canceled",
       kStepUndone, {false}},
      // The approval stands; the failure result goes to a front end that is gone.
      {"front end gone after the approval", true, false, true, {"approved", "canceled"}, "approved",
       kStepConfirmed, {true}},
      {"cancelled before any approval", false, true, false, {"canceled"}, "canceled", kStepStarted, {}},
      {"ended without an approval", false, false, false, {"unauthorized"}, "unauthorized", kStepStarted, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "outcome-" + std::to_string(++n);
    const size_t results_before = ResultStatuses().size();
    {
      TPayment payment(Op(), &Journal(), registrar_, TSaleContext{77, 5, ""});
      TJournalEntry entry;
      entry.requestId = id;
      entry.type = "transaction";
      entry.operation = 3;
      ASSERT_TRUE(payment.BeginJournal(entry));
      Op().Begin(TPaymentRequest{});
      State().SetPodeCancelar(true);
      if (c.cancel_pending) {
        ASSERT_TRUE(State().RequestCancel());
      }
      if (c.approved) {
        TKaCliSiTefRespostasPendentes pendentes;
        pendentes.Add(AdministrativeResponse());
        payment.KaCliSiTefDepoisConfirmarTransacoes(pendentes);
      }
      if (c.gone_after_approval) State().ConnectionLost(Clock::Get().MonotonicMs());
      payment.ConcludeOperation();
      EXPECT_EQ(Script().confirms, c.confirms);
      Script().confirms.clear();

      const std::vector<std::string> all = ResultStatuses();
      EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(results_before), all.end()), c.results);
      EXPECT_EQ(channel_.Pending(), 0u) << "every prompt answered";
      ASSERT_TRUE(payment.HasOutcome());
      EXPECT_STREQ(OutcomeStatusText(payment.Outcome()->Status()), c.outcome);
    }
    // The payment has ended: its entry's final state is on disk.
    std::optional<TJournalEntry> entry = Journal().Find(5, id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state, c.outcome);
    EXPECT_EQ(entry->step, c.journal_step);
    ASSERT_TRUE(entry->result);
    EXPECT_EQ(entry->result->value("status", ""), c.outcome);
  }
}

}  // namespace
}  // namespace lumora::test
