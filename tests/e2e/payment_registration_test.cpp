// What is registered with the sales API, and where: only money that moved
// (payments, cancellations) and reprints; the administrative functions of
// the library are confirmed and reported without registration; each
// session's payments go to its own sale, company and callback URL.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/lumora_service.h"
#include "dispatch/dm_sitef.h"
#include "e2e/payment_fixture.h"
#include "token/jwt.h"
#include "platform/clock.h"
#include "platform/datetime.h"

namespace lumora::test::payment {
namespace {

class RegistrationTest : public PaymentTest {
 protected:
  // A request on another connection right after a result could find the
  // finished operation's handler still ending, and would get no reply.
  static void WaitForIdleTef() {
    ASSERT_TRUE(Eventually([] { return !DmSitef->Slot().Running(); }));
  }

  // Reads the dialogue up to the result, answering each menu with the next
  // of menu_answers and each field with the next of field_answers; the
  // result (or an empty object when another end came).
  TJson RunToResult(std::vector<std::string> menu_answers, std::vector<std::string> field_answers = {},
                    WssClient* c = nullptr) {
    for (int i = 0; i < 100; ++i) {
      const std::string text = Next(c);
      std::optional<TJson> m = ParseJsonObject(text);
      if (!m) {
        ADD_FAILURE() << "no result: " << text;
        return TJson::object();
      }
      const std::string type = m->value("type", "");
      if (type == "result") return *m;
      if (type == "menu") {
        if (menu_answers.empty()) {
          ADD_FAILURE() << "unexpected menu " << text;
          return TJson::object();
        }
        Send(MenuAnswer(menu_answers.front()), c);
        menu_answers.erase(menu_answers.begin());
      } else if (type == "collect") {
        if (field_answers.empty()) {
          ADD_FAILURE() << "unexpected field " << text;
          return TJson::object();
        }
        Send(FieldAnswer(field_answers.front()), c);
        field_answers.erase(field_answers.begin());
      } else if (type == "confirmation") {
        Send(ConfirmationAnswer(), c);
      } else if (type == "error") {
        ADD_FAILURE() << text;
        return TJson::object();
      }
    }
    ADD_FAILURE() << "no result after 100 messages";
    return TJson::object();
  }
};

// The administrative menu with an amount and a sale: its functions move no
// money, so nothing reaches the sales API and nothing reads as a payment.
TEST_F(RegistrationTest, AdministrativeFunctionsAreConfirmedAndReportedButNeverRegistered) {
  struct Case {
    const char* option;
    const char* last_notice;  // what the library said last
  } cases[] = {{"1:Teste de comunicacao", "Comunicacao com o SiTef OK"}, {"4:Verificar PIN pad", "PIN pad conectado"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Send(Request("transaction", "110", R"("payer_name":"X","transaction_value":"500,00","sale_id":"4321")"));
    TJson result = RunToResult({c.option});
    EXPECT_EQ(result["status"], "approved");
    EXPECT_EQ(result["message"], "Transação TEF concluída com sucesso.");
    ASSERT_EQ(result["transaction_data"].size(), 1u);
    const TJson& e = result["transaction_data"][0];
    EXPECT_EQ(Keys(e), (std::vector<std::string>{"sale_id", "operation", "receipt"}));
    EXPECT_EQ(e["operation"], "administrative");
    EXPECT_EQ(e["receipt"], TJson::array());
    EXPECT_EQ(Registrations().size(), 0u) << "nothing registered";
    EXPECT_NE(SimLog().find(c.last_notice), std::string::npos);
  }
  // The library was never left with something pending: a payment after them
  // is registered as usual.
  TJson paid = ApprovedDebit();
  EXPECT_EQ(paid["status"], "approved");
  EXPECT_EQ(Registrations().size(), 1u);
}

// A cancellation reached through the administrative menu moved money: it is
// reported and registered as the cancellation it is.
TEST_F(RegistrationTest, ACancellationThroughTheAdministrativeMenuIsRegisteredAsOne) {
  TJson payment = ApprovedDebit("30,00");
  const std::string nsu = payment["transaction_data"][0]["nsu_code"];
  Send(Request("transaction", "110", R"("payer_name":"X","transaction_value":"30,00")"));
  TJson result =
      RunToResult({"3:Cancelamento de transacao"}, {nsu, FormatDateTime("ddmmyyyy", Clock::Get().Now()), "30,00"});
  EXPECT_EQ(result["status"], "approved");
  const TJson& e = result["transaction_data"][0];
  EXPECT_EQ(e["operation"], "cancellation");
  // The library's number of the cancelled payment (field 516; the stand-in
  // gives its own NSU, not the host's that was typed).
  EXPECT_EQ(e["canceled_nsu"].get<std::string>().size(), 6u) << e["canceled_nsu"];
  EXPECT_GT(e["payment_id"].get<int64_t>(), 0);
  EXPECT_EQ(Registrations().size(), 2u);
}

// The reprint menu: reported and registered as a reprint, not as a PIX of 1,00.
TEST_F(RegistrationTest, TheReprintMenuIsAReprint) {
  TJson payment = ApprovedDebit();
  Send(Request("reprint", "112"));
  TJson result = RunToResult({"1:Ultimo comprovante"});
  EXPECT_EQ(result["status"], "approved");
  const TJson& e = result["transaction_data"][0];
  EXPECT_EQ(Keys(e), (std::vector<std::string>{"sale_id", "operation", "receipt", "payment_id", "company_id"}));
  EXPECT_EQ(e["operation"], "reprint");
  ASSERT_EQ(e["receipt"].size(), 2u);
  TJson stored = Registrations();
  ASSERT_EQ(stored.size(), 2u);
  std::optional<TJson> body = ParseJsonObject(stored[1]["body"].get<std::string>());
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["transaction_data"][0]["operation"], "reprint");
}

// Two front ends, two sessions, two sales APIs: each payment is registered
// at its own session's URL with its own sale and company.
TEST_F(RegistrationTest, EachSessionRegistersItsPaymentsAtItsOwnUrlWithItsOwnSale) {
  const std::string second_url = StartAnotherBackOffice();
  auto other = Connect();
  SessionClaims second;
  second.sale_id = "2002";
  second.company_id = "77";
  second.callback_url = second_url;
  const std::string uuid2 = StartSession(*other, second);
  ASSERT_FALSE(uuid2.empty());

  // The first session pays after the second one started: its own sale.
  TJson first_paid = ApprovedDebit("11,00");
  EXPECT_EQ(first_paid["transaction_data"][0]["sale_id"], 1);
  EXPECT_EQ(first_paid["transaction_data"][0]["company_id"], 1);

  // The second session pays; a "sale_id" of the request replaces its sale id.
  const std::string request = TJsonWriter()
                                  .Add("route", "/transaction")
                                  .Add("session_uuid", uuid2)
                                  .Add("type", "transaction")
                                  .Add("operation", "2")
                                  .Add("payer_name", "Joana")
                                  .Add("transaction_value", "22,00")
                                  .ToString();
  WaitForIdleTef();
  Send(request, other.get());
  TJson second_paid = RunToResult({}, {}, other.get());
  EXPECT_EQ(second_paid["status"], "approved");
  EXPECT_EQ(second_paid["transaction_data"][0]["sale_id"], 2002);
  EXPECT_EQ(second_paid["transaction_data"][0]["company_id"], 77);
  std::string with_sale = request.substr(0, request.size() - 1) + R"(,"sale_id":"3003"})";
  Send(with_sale, other.get());
  EXPECT_EQ(RunToResult({}, {}, other.get())["transaction_data"][0]["sale_id"], 3003);

  // And the first session still pays for its own sale at its own URL.
  WaitForIdleTef();
  EXPECT_EQ(ApprovedDebit("12,00")["transaction_data"][0]["sale_id"], 1);

  TJson at_first = Registrations();
  std::optional<std::string> text = BackOfficeRequestAt(second_url, "GET", "/control/registrations");
  ASSERT_TRUE(text);
  TJson at_second = *ParseJson(*text);
  ASSERT_EQ(at_first.size(), 2u);
  ASSERT_EQ(at_second.size(), 2u);
  auto sale_of = [](const TJson& stored) {
    return (*ParseJsonObject(stored["body"].get<std::string>()))["transaction_data"][0]["sale_id"].get<int>();
  };
  EXPECT_EQ(sale_of(at_first[0]), 1);
  EXPECT_EQ(sale_of(at_first[1]), 1);
  EXPECT_EQ(sale_of(at_second[0]), 2002);
  EXPECT_EQ(sale_of(at_second[1]), 3003);
}

// The largest amount is charged whole, and the sales API receives the
// amount exactly as the result gives it.
TEST_F(RegistrationTest, TheLargestAmountIsRegisteredAsTheResultGivesIt) {
  TJson result = ApprovedDebit("999999999,99");
  ASSERT_EQ(result["status"], "approved") << JsonWrite(result);
  const std::string shown = JsonWrite(result["transaction_data"][0]["transaction_value"]);
  EXPECT_EQ(shown, "999999999.99");
  TJson stored = Registrations();
  ASSERT_EQ(stored.size(), 1u);
  const std::string body = stored[0]["body"].get<std::string>();
  EXPECT_NE(body.find("\"transaction_value\":" + shown + ","), std::string::npos) << body;
}

// registration_token_claims=1: each registration's token carries its own
// claims, which the back office checks as a partner that verifies them would.
class RegistrationTokenClaimsTest : public RegistrationTest {
 protected:
  RegistrationTokenClaimsTest() { ini_extra_ = "registration_token_claims=1\r\n"; }
};

TEST_F(RegistrationTokenClaimsTest, EachRegistrationHasItsOwnShortLivedToken) {
  ASSERT_EQ(ApprovedDebit()["status"], "approved");
  ASSERT_EQ(ApprovedDebit("20,00")["status"], "approved");
  TJson stored = Registrations();
  ASSERT_EQ(stored.size(), 2u);
  std::vector<std::string> ids;
  for (const TJson& r : stored) {
    EXPECT_EQ(r["answer_status"], 200);
    const TTokenCheck check = VerifyJWT(r["token"].get<std::string>());
    ASSERT_EQ(check.status, TTokenStatus::Verified);
    std::optional<TJson> claims = ParseJsonObject(check.claims);
    ASSERT_TRUE(claims) << check.claims;
    EXPECT_EQ((*claims)["exp"].get<int64_t>() - (*claims)["iat"].get<int64_t>(), kRegistrationTokenSeconds);
    EXPECT_EQ((*claims)["sale_id"], (*ParseJsonObject(r["body"].get<std::string>()))["transaction_data"][0]["sale_id"]);
    ids.push_back((*claims)["jti"].get<std::string>());
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ServiceLog().find(stored[0]["token"].get<std::string>()), std::string::npos);
}

}  // namespace
}  // namespace lumora::test::payment
