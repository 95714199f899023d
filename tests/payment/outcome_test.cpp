// The typed result of an operation: the three forms its message takes on
// the wire, member order included, and the registration written into its
// first entry as the journal reads it back.
#include <gtest/gtest.h>

#include "journal/journal.h"
#include "payment/outcome.h"
#include "wire/json_writer.h"

namespace lumora::test {
namespace {

const char* const kData = R"([{"sale_id":1,"payment_id":9,"operation":"credit","nsu_code":"000123"},{"sale_id":1}])";

TEST(OutcomeTest, EachFormHasItsMembersInOrder) {
  const TOperationState::TReason sales_api{kReasonSalesApi, 500, "fora"};
  TOutcome approved = TOutcome::Approval("ok", *ParseJson(kData));
  TOutcome undone = approved;
  undone.Undone("desfeita", sales_api);
  struct Case {
    const char* what;
    TOutcome outcome;
    const char* wire;
  } cases[] = {
      {"approved", approved,
       R"({"type":"result","status":"approved","message":"ok","transaction_data":[{"sale_id":1,"payment_id":9,)"
       R"("operation":"credit","nsu_code":"000123"},{"sale_id":1}]})"},
      {"approval undone", undone,
       R"({"type":"result","transaction_data":[{"sale_id":1,"payment_id":9,"operation":"credit","nsu_code":"000123"},)"
       R"({"sale_id":1}],"status":"canceled","message":"desfeita","reason":{"category":"sales_api","code":500,"text":"fora"}})"},
      {"no approval", TOutcome::Failure(TOutcomeStatus::Unauthorized, "n\xC3\xA3o", {kReasonDeclined, std::nullopt, "51"}),
       R"({"type":"result","status":"unauthorized","message":"n\u00E3o","reason":{"category":"declined","text":"51"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonWrite(c.outcome.Wire()), c.wire) << c.what;
  EXPECT_EQ(undone.Status(), TOutcomeStatus::Canceled);
  EXPECT_EQ(undone.Reason()->category, kReasonSalesApi);
  EXPECT_STREQ(OutcomeStatusText(TOutcomeStatus::Unauthorized), kJournalUnauthorized);
}

// The registration's payment id and company go to the end of the first
// entry, replacing what it had, and the typed payment id follows; with no
// entry to write into, nothing changes and there is no payment id.
TEST(OutcomeTest, TheRegistrationIsWrittenIntoTheFirstEntryOnly) {
  TOutcome o = TOutcome::Approval("ok", *ParseJson(kData));
  EXPECT_FALSE(o.PaymentId());
  EXPECT_EQ(o.Nsu(), "000123");
  o.SetRegistration(77, 3);
  EXPECT_EQ(JsonWrite(o.TransactionData()),
            R"([{"sale_id":1,"operation":"credit","nsu_code":"000123","payment_id":77,"company_id":3},{"sale_id":1}])");
  EXPECT_EQ(o.PaymentId(), 77);
  for (const char* data : {"[]", "[1]", R"([{"sale_id":1,"nsu_code":5}])"}) {
    TOutcome other = TOutcome::Approval("ok", *ParseJson(data));
    EXPECT_EQ(other.Nsu(), "") << data;
    if (std::string(data) == "[]" || std::string(data) == "[1]") {
      other.SetRegistration(1, 1);
      EXPECT_FALSE(other.PaymentId()) << data;
      EXPECT_EQ(JsonWrite(other.TransactionData()), data);
    }
  }
}

}  // namespace
}  // namespace lumora::test
