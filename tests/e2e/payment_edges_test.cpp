// The edges of a payment over the real WebSocket, with the stand-in library
// and the back office: a front end that goes away after the customer saw an
// approval, or while the library waits for the card, and a menu that waits
// only for its own answer.
#include <gtest/gtest.h>

#include "e2e/payment_fixture.h"

namespace lumora::test::payment {
namespace {

const char* const kBusy = "Operação TEF em andamento.";
const char* const kInstalmentTitle = "Tipo de parcelamento";
const std::vector<std::string> kInstalmentOptions{"1:Parcelado pelo Estabelecimento",
                                                  "2:Parcelado pela Administradora"};

std::string Id(const std::string& id) { return "\"request_id\":" + JsonQuote(id); }

class PaymentEdgesTest : public PaymentTest {
 protected:
  // The operation's final status, asked again from c until it no longer runs.
  TJson FinalStatus(const std::string& id, WssClient& c) {
    TJson status;
    EXPECT_TRUE(Eventually([&] {
      Send(Status(id), &c);
      std::optional<TJson> json = ParseJsonObject(Next(&c));
      status = json ? *json : TJson::object();
      return status.value("state", "") != "running";
    }));
    return status;
  }
  std::string SessionStart() {
    return TJsonWriter().Add("route", "/session/start").Add("type", "session").Add("token", SessionToken(claims_)).ToString();
  }
  // The next message that is not a progress notice.
  std::string NextReply(WssClient* c = nullptr) {
    std::string got = Next(c);
    while (got.rfind(R"({"type":"message")", 0) == 0) got = Next(c);
    return got;
  }
  // Reads up to the given message; false when it does not come.
  bool ReadUpTo(const std::string& wanted, WssClient* c = nullptr) {
    for (std::string got = Next(c); got != "<nothing>"; got = Next(c))
      if (got == wanted) return true;
    return false;
  }
  // What the library was told about its approvals ("1" confirmed, "0" undone).
  std::vector<std::string> Decisions() {
    std::vector<std::string> out;
    for (const std::string& line : Record({"finalize"})) out.push_back(RecordField(line, 1));
    return out;
  }
};

// The customer saw "Transacao aprovada" and the front end's connection then
// dropped while the sales API is slow: the payment is registered once and
// confirmed, and a new connection learns the outcome with its payment id.
TEST_F(PaymentEdgesTest, ADropAfterTheApprovalNoticeNeverUndoesIt) {
  BackOfficeNext(R"({"delay_ms":1500})");
  Send(Payment("2", "100,00", Id("drop-after-approval")));
  ASSERT_TRUE(ReadUpTo(Notice("Transacao aprovada")));
  client_->Close();

  auto fresh = Connect();
  TJson status = FinalStatus("drop-after-approval", *fresh);
  EXPECT_EQ(status["state"], "approved") << status;
  ASSERT_TRUE(status.contains("result")) << status;
  EXPECT_GT(status["result"]["transaction_data"][0].value("payment_id", 0), 0);
  EXPECT_EQ(Registrations().size(), 1u);
  EXPECT_EQ(Decisions(), std::vector<std::string>{"1"});
}

// A long wait for the card: the front end goes away while the library
// waits, and the library then polls on for a while without it.
class OrphanTest : public PaymentEdgesTest {
 protected:
  OrphanTest() {
    sim_settings_ =
        "[Simulator]\nPollDelayMs=20\nCardPolls=200\nPinPolls=1\nHostPolls=2\nPixPolls=2\nSlowPolls=3\n"
        "[Script]\nRecord=record.txt\n";
  }
};

// Dropped while the library waits for the card. A debit is approved,
// registered once and confirmed all the same; a reloading front end's
// session start on a new connection waits for the TEF library and is
// created once the payment has ended.
TEST_F(OrphanTest, ADropWhileTheLibraryWaitsForTheCard) {
  Send(Payment("2", "50,00", Id("drop-debit")));
  ASSERT_TRUE(ReadUpTo(CanCancel(true)));
  client_->Close();

  auto fresh = Connect();
  Send(SessionStart(), fresh.get());
  const std::string reply = NextReply(fresh.get());
  EXPECT_NE(reply.find(R"("status":"created")"), std::string::npos) << reply;
  EXPECT_EQ(Registrations().size(), 1u) << "created only after the payment ended";
  TJson status = FinalStatus("drop-debit", *fresh);
  EXPECT_EQ(status["state"], "approved") << status;
  EXPECT_GT(status["result"]["transaction_data"][0].value("payment_id", 0), 0);
  EXPECT_EQ(Registrations().size(), 1u);
  EXPECT_EQ(Decisions(), std::vector<std::string>{"1"});
}

// The same drop, then a "/transaction/cancel" from a new connection of the
// same session: the payment ends canceled, nothing registered or confirmed.
TEST_F(OrphanTest, ACancelFromANewConnectionEndsTheOrphanedPayment) {
  Send(Payment("2", "50,00", Id("drop-cancel")));
  ASSERT_TRUE(ReadUpTo(CanCancel(true)));
  client_->Close();
  auto fresh = Connect();
  Send(Cancel(), fresh.get());
  TJson status = FinalStatus("drop-cancel", *fresh);
  EXPECT_EQ(status["state"], "canceled") << status;
  EXPECT_EQ(status["result"]["reason"]["category"], "canceled_by_front_end") << status;
  EXPECT_TRUE(Registrations().empty());
  EXPECT_TRUE(Decisions().empty());
}

// A credit asks for its instalments after the card: nobody is there to
// choose, so it ends at once as the front end's cancellation.
TEST_F(OrphanTest, AnOrphanedCreditEndsAtItsFirstMenu) {
  Send(Payment("3", "50,00", Id("drop-credit") + R"(,"number_of_installments":"3")"));
  ASSERT_TRUE(ReadUpTo(CanCancel(true)));
  client_->Close();
  auto fresh = Connect();
  TJson status = FinalStatus("drop-credit", *fresh);
  EXPECT_EQ(status["state"], "canceled") << status;
  EXPECT_EQ(status["result"]["reason"]["category"], "canceled_by_front_end") << status;
  EXPECT_TRUE(Registrations().empty());
}

// Without a request id the front end cannot learn the outcome later: the
// end of its connection cancels the payment, as it always has.
TEST_F(OrphanTest, WithoutARequestIdADropStillCancels) {
  Send(Payment("2", "50,00"));
  ASSERT_TRUE(ReadUpTo(CanCancel(true)));
  client_->Close();
  auto fresh = Connect();
  std::string created;
  ASSERT_TRUE(Eventually([&] {
    Send(SessionStart(), fresh.get());
    for (std::string got = Next(fresh.get()); got != "<nothing>"; got = Next(fresh.get())) {
      if (got.find(R"("status":"created")") != std::string::npos) return true;
      if (got == ErrorReply(kBusy)) return false;
    }
    return false;
  }));
  EXPECT_TRUE(Registrations().empty());
  EXPECT_TRUE(Decisions().empty());
  EXPECT_NE(SimLog().find("ContinuaFuncaoSiTefInterativo -> -6"), std::string::npos) << "ended at the interruption poll";
}

// At a menu only its answer counts: a malformed answer gets the field
// error, other requests get their own replies at once, stray texts and
// other prompts' answers are dropped, and the valid answer completes the
// payment with exactly one result.
TEST_F(PaymentEdgesTest, AMenuWaitsOnlyForItsAnswer) {
  Send(Payment("3", "10,00", Id("menu-waits") + R"(,"number_of_installments":"3")"));
  ASSERT_TRUE(ReadUpTo(Menu(kInstalmentTitle, kInstalmentOptions)));
  {
    const OffSchemaRequests malformed_answer;
    Send(TJsonWriter().Add("route", "/transaction").Add("type", "menu").ToString());
  }
  Expect({ErrorReply("Campo response nao encontrado.")});
  Send("ping");
  Send(TJsonWriter().Add("route", "/pinpad/status").Add("session_uuid", uuid_).Add("type", "status").ToString());
  Send(FieldAnswer("1"));
  Send(ConfirmationAnswer());
  Send(Status("menu-waits"));
  std::optional<TJson> running = ParseJsonObject(Next());
  ASSERT_TRUE(running);
  EXPECT_EQ((*running)["type"], "transaction_status");
  EXPECT_EQ((*running)["state"], "running");
  Send(SessionStart());
  EXPECT_EQ(NextReply(), ErrorReply(kBusy));
  Send(MenuAnswer("1:Parcelado pelo Estabelecimento"));
  Expect(Concat({PinAndHost(), Approval()}));
  TJson result = NextResult();
  EXPECT_EQ(result["status"], "approved");
  EXPECT_TRUE(client_->Silent(300)) << "exactly one result";
}

}  // namespace
}  // namespace lumora::test::payment
