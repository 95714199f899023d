// Faults of the sales API while an approved payment is registered: the
// payment ends confirmed and registered, or undone; the front end gets its
// result; the library keeps nothing pending; the service goes on serving.
#include <gtest/gtest.h>

#include <optional>

#include "e2e/fault_fixture.h"
#include "sales_api/rest.h"

namespace lumora::test {
namespace {

struct SalesApiFault {
  const char* name;
  const char* behaviour;  // queued with /control/next; "" = the API is down
  const char* status;     // the front end's result
  const char* state;      // the payment in the library's journal
  int timeout_ms = 0;     // the registration's time-out, 0 = the service's own
};

// A slow answer past the registration's time-out is tested with the time-out
// shortened to a second (the service's own is a minute).
const SalesApiFault kFaults[] = {
    {"Down", "", "canceled", "undone"},
    {"ClosedWithoutAnswer", R"({"close":true})", "canceled", "undone"},
    {"ClosedMidAnswer", R"({"close_mid_answer":true})", "canceled", "undone"},
    {"Answers500", R"({"status":500,"body":"<html><body>Erro</body></html>","content_type":"text/html"})",
     "canceled", "undone"},
    {"SuccessWithoutPaymentId", R"({"body":{"data":"12a"}})", "canceled", "undone"},
    {"SlowWithinTimeOut", R"({"delay_ms":2500})", "approved", "confirmed"},
    {"SlowPastTimeOut", R"({"delay_ms":4000})", "canceled", "undone", 1000},
    {"RedirectThenSuccess", R"({"status":302})", "approved", "confirmed"},
};

class SalesApiFaultTest : public FaultTest, public ::testing::WithParamInterface<SalesApiFault> {};

TEST_P(SalesApiFaultTest, PaymentEndsRegisteredOrUndone) {
  const SalesApiFault& f = GetParam();
  std::optional<ScopedRestTimeout> timeout;
  if (f.timeout_ms > 0) timeout.emplace(f.timeout_ms);
  StartBackOffice();
  SessionClaims claims;
  if (*f.behaviour) {
    ASSERT_TRUE(BackOfficeRequest("POST", "/control/next", f.behaviour).has_value());
  } else {
    claims.callback_url = "https://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/";
  }
  std::string uuid;
  std::unique_ptr<WssClient> client = ConnectWithSession(uuid, claims);
  ASSERT_FALSE(uuid.empty());

  TDialogueOutcome out = Pay(*client, uuid);
  EXPECT_EQ(out.Type(), "result") << Describe(out);
  EXPECT_EQ(out.Status(), f.status) << Describe(out);
  EXPECT_EQ(out.results, 1) << Describe(out);
  std::vector<TEntry> journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["state"], f.state);
  ExpectSettled();
  ExpectStillServing();
  ExpectSettled();
}

INSTANTIATE_TEST_SUITE_P(Faults, SalesApiFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora::test
