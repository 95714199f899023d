// The sales API's answers end to end, each forced on the back office: what
// the front end sees, what the service logs, what "payment_id" becomes and
// whether the library confirmed or undid the payment.
#include <gtest/gtest.h>

#include "e2e/payment_fixture.h"

namespace lumora::test::payment {
namespace {

using SalesApiTest = PaymentTest;

TEST_F(SalesApiTest, EveryAnswerEndsWithItsResultAndTheRightDecisionInTheLibrary) {
  struct Case {
    const char* name;
    const char* behaviour;   // for /control/next
    bool registered;         // confirmed in the library
    int64_t payment_id;      // -1: the back office's next id
    const char* log;         // expected in the service log ("" none)
    bool error_reply;        // "Erro ao registrar transação: Request Error ..." before the result
    std::string why;         // the reason of a result not registered: the whole member, or its start
  } cases[] = {
      {"default", "", true, -1, "", false, ""},
      {"201 with data 77", R"({"status":201,"body":{"data":77}})", true, 77, "", false, ""},
      {"204 empty", R"({"status":204})", true, 0, "", false, ""},
      {"redirect", R"({"status":302})", true, -1, "", false, ""},
      {"transport failure", R"({"close":true})", false, 0, "Erro ao registrar transação na API: Request Error ",
       true, R"({"category":"sales_api","text":"Request Error )"},
      {"400 with message", R"({"status":400,"body":{"message":"Venda não encontrada"}})", false, 0,
       "Erro ao registrar transação na API: Code: 400 - Message: Venda não encontrada", false,
       Reason("sales_api", 400, "Venda não encontrada")},
      {"500 with HTML", R"({"status":500,"body":"<html><body>Erro</body></html>","content_type":"text/html"})", false,
       0, "Erro ao registrar transação na API: 500 - Internal Server Error", false,
       Reason("sales_api", 500, "Internal Server Error")},
      {"data not an integer", R"({"body":{"data":"12a"}})", false, 0,
       "Erro ao registrar transação na API: Code: 200 - Resposta sem id de pagamento válido: \"12a\"", false,
       Reason("sales_api", 200, "Resposta sem id de pagamento válido")},
      {"redirect to a failure", R"([{"status":302},{"status":503,"body":"falhou","content_type":"text/plain"}])", false,
       0, "Erro ao registrar transação na API: 503 - Service Unavailable", false,
       Reason("sales_api", 503, "Service Unavailable")},
  };
  size_t registrations = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.behaviour) BackOfficeNext(c.behaviour);
    Send(Payment("2", "10,00"));
    Expect(Concat({CardRead(), PinAndHost(), Approval()}));
    if (HasFatalFailure()) return;
    if (c.error_reply) {
      std::string error = Next();
      EXPECT_EQ(error.rfind(R"({"type":"error","message":"Erro ao registrar transa\u00E7\u00E3o: Request Error )", 0), 0u)
          << error;
    }
    if (!c.registered) {
      Expect({Confirmation(kNotDone, {"Ok"})});
      Send(ConfirmationAnswer());
    }
    TJson result = NextResult();
    EXPECT_TRUE(client_->Silent(200));

    // What the back office stored: one request per payment (two with a
    // redirect), the last of them the approved form.
    TJson stored = Registrations();
    const bool redirected = std::string(c.name).find("redirect") != std::string::npos;
    ASSERT_EQ(stored.size(), registrations + (redirected ? 2 : 1));
    registrations = stored.size();
    const TJson& last = stored.back();
    EXPECT_EQ(last["method"], "POST") << "a redirected registration keeps its method";
    EXPECT_EQ(last["body"], ApprovedForm(result));

    const TJson& entry = result["transaction_data"][0];
    EXPECT_EQ(entry["company_id"], 1);
    if (c.registered) {
      EXPECT_EQ(Keys(result), (std::vector<std::string>{"type", "status", "message", "transaction_data"}));
      EXPECT_EQ(result["status"], "approved");
      EXPECT_EQ(entry["payment_id"], c.payment_id < 0 ? last["payment_id"] : TJson(c.payment_id));
    } else {
      EXPECT_EQ(Keys(result), (std::vector<std::string>{"type", "transaction_data", "status", "message", "reason"}));
      EXPECT_EQ(JsonWrite(result["reason"]).rfind(c.why, 0), 0u) << JsonWrite(result["reason"]);
      EXPECT_EQ(result["status"], "canceled");
      EXPECT_EQ(result["message"], "Ocorreu um erro durante o processo, a transação TEF não será confirmada.");
      EXPECT_EQ(entry["payment_id"], 0);
    }
    if (*c.log) {
      EXPECT_NE(ServiceLog().find(c.log), std::string::npos) << ServiceLog();
    }

    // The library confirmed or undid the document of this payment.
    std::vector<std::string> calls = Record({"start", "finalize"});
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(RecordField(calls.back(), 0), "finalize");
    EXPECT_EQ(RecordField(calls.back(), 1), c.registered ? "1" : "0");
    EXPECT_EQ(RecordField(calls.back(), 2), RecordField(calls[calls.size() - 2], 3));
  }
  EXPECT_TRUE(Record({"undo-pending"}).empty()) << "no payment was left pending";
}

TEST_F(SalesApiTest, TransportFailureLogsTheResultItWouldHaveRegistered) {
  BackOfficeNext(R"({"close":true})");
  Send(Payment("2", "10,00"));
  Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  std::string error = Next();
  Expect({Confirmation(kNotDone, {"Ok"})});
  Send(ConfirmationAnswer());
  TJson result = NextResult();
  std::optional<TJson> reply = ParseJsonObject(error);
  ASSERT_TRUE(reply);
  const std::string detail = (*reply)["message"].get<std::string>().substr(std::string("Erro ao registrar transação: ").size());
  std::string log = ServiceLog();
  EXPECT_NE(log.find("Erro ao registrar transação na API: " + detail), std::string::npos) << log;
  // The approved form with "payment_id" 0 and the company, as it was logged.
  TJson logged = *ParseJsonObject(ApprovedForm(result));
  logged["transaction_data"][0]["payment_id"] = 0;
  logged["transaction_data"][0]["company_id"] = 1;
  EXPECT_NE(log.find(JsonWrite(logged)), std::string::npos) << log;
}

// A client's keepalive pings are answered while the connection's thread waits
// for a slow sales API: the pong comes before the result, with the ping's
// payload, and the ping is no message to the payment.
TEST_F(SalesApiTest, PingsAreAnsweredWhileTheRegistrationWaits) {
  BackOfficeNext(R"({"delay_ms":2000})");
  Send(Payment("2", "10,00"));
  Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  // The registration has begun: the connection's thread waits in it.
  ASSERT_TRUE(client_->SendFrame(0x9, "keepalive-1"));
  auto pong = client_->ReadFrame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(*pong, std::make_pair(0xA, std::string("keepalive-1")));
  // A pong (as .NET sends unasked) carrying a request is not read as one.
  ASSERT_TRUE(client_->SendFrame(0xA, R"({"route":"/version","type":"service"})"));
  TJson result = NextResult();
  EXPECT_EQ(result["status"], "approved");
  EXPECT_TRUE(client_->Silent(200));
  EXPECT_EQ(Registrations().size(), 1u);
}

}  // namespace
}  // namespace lumora::test::payment
