// Cancelling a payment from the front end end to end: the three doors after
// "can_cancel" true, a cancellation refused before it, both answers to the
// cancellation question, a front end that disconnects, a second
// "/transaction" while one runs and a "/pinpad/status" during a prompt.
#include <gtest/gtest.h>

#include <thread>

#include "e2e/payment_fixture.h"

namespace lumora::test::payment {
namespace {

const char* const kInstalmentTitle = "Tipo de parcelamento";
const std::vector<std::string> kInstalmentOptions{"1:Parcelado pelo Estabelecimento",
                                                  "2:Parcelado pela Administradora"};

// The slow host (amounts ending in ,55) polls long enough for a cancellation
// to arrive between two polls.
class CancelPaymentTest : public PaymentTest {
 protected:
  CancelPaymentTest() {
    sim_settings_ =
        "[Simulator]\nPollDelayMs=5\nCardPolls=2\nPinPolls=1\nHostPolls=2\nPixPolls=2\nSlowPolls=60\n"
        "[Script]\nRecord=record.txt\n";
  }

  // A second front end on the same session.
  std::unique_ptr<WssClient> Second() { return Connect(); }

  // The library ended the function by the interruption poll or a prompt and
  // kept nothing pending: no confirmation was ever sent and the next
  // function undoes nothing.
  void ExpectNothingPending() {
    EXPECT_TRUE(Record({"finalize"}).empty());
    auto other = Connect();
    std::string uuid = StartSessionWhenFree(*other);
    ASSERT_TRUE(other->SendText(TJsonWriter()
                                    .Add("route", "/transaction")
                                    .Add("session_uuid", uuid)
                                    .Add("type", "transaction")
                                    .Add("operation", "2")
                                    .Add("payer_name", "Outro")
                                    .Add("transaction_value", "5,00")
                                    .ToString()));
    for (int i = 0; i < 30; ++i) {
      std::optional<std::string> m = other->ReadText(15000);
      if (!m || m->find(R"("type":"result")") != std::string::npos) {
        ASSERT_TRUE(m) << "no result for the next payment";
        EXPECT_NE(m->find(R"("status":"approved")"), std::string::npos) << *m;
        break;
      }
    }
    EXPECT_TRUE(Record({"undo-pending"}).empty()) << ReadFile(tree() + "dll/record.txt");
  }

  // A session start waits for the TEF library: once the interrupted
  // operation has wound down (nobody can be told), it succeeds.
  std::string StartSessionWhenFree(WssClient& c) {
    const std::string request = TJsonWriter()
                                    .Add("route", "/session/start")
                                    .Add("type", "session")
                                    .Add("token", SessionToken(claims_))
                                    .ToString();
    std::string uuid;
    const bool created = Eventually([&] {
      EXPECT_TRUE(c.SendText(request));
      for (std::optional<std::string> m = c.ReadText(15000); m; m = c.ReadText(15000)) {
        std::optional<TJson> json = ParseJsonObject(*m);
        if (!json || json->value("type", "") == "message") continue;
        if (json->value("status", "") == "created") {
          uuid = json->value("session_uuid", "");
          return true;
        }
        EXPECT_EQ(*m, ErrorReply("Operação TEF em andamento."));
        break;
      }
      return false;
    });
    EXPECT_TRUE(created) << "the TEF library stayed busy";
    return uuid;
  }

  // A slow debit up to the host's wait, where only interruption polls run.
  void SlowDebitUntilTheHostWaits() {
    Send(Payment("2", "10,55"));
    Expect(Concat({CardRead(), PinAndHost()}));
  }
  // What the front end sees once the library was interrupted at a poll.
  void ExpectInterrupted() {
    Expect({Notice(""), Confirmation("Operação cancelada pelo usuário")});
    Send(ConfirmationAnswer());
    // Why: the front end's cancellation, ended by the library with its code.
    Expect({FailureResult("canceled", Reason("canceled_by_front_end", -6, "Operação cancelada pelo usuário"))});
    EXPECT_TRUE(client_->Silent(300));
  }
};

TEST_F(CancelPaymentTest, Door1FromASecondConnectionInterruptsAtTheNextPoll) {
  SlowDebitUntilTheHostWaits();
  auto second = Second();
  Send(Cancel(), second.get());
  ExpectInterrupted();
  EXPECT_TRUE(second->Silent(200)) << "a cancellation is never answered";
  std::string log = ServiceLog();
  EXPECT_NE(log.find("Entrou no cancelamento."), std::string::npos);
  EXPECT_NE(log.find("Setou no cancelamento = true"), std::string::npos);
  EXPECT_TRUE(Registrations().empty());
  ExpectNothingPending();
}

TEST_F(CancelPaymentTest, Door3AnyCancellationTypeBetweenPrompts) {
  SlowDebitUntilTheHostWaits();
  {
    const OffSchemaRequests old_door;  // kept for old front ends; /transaction/cancel is the request
    Send(TJsonWriter().Add("route", "/transaction").Add("session_uuid", uuid_).Add("type", "cancellation").ToString());
  }
  ExpectInterrupted();
  ExpectNothingPending();
}

TEST_F(CancelPaymentTest, Door2DuringAPromptAndSimCancels) {
  Send(Payment("3", "10,00", R"("number_of_installments":"3")"));
  Expect(CardRead());
  Expect({Menu(kInstalmentTitle, kInstalmentOptions)});
  Send(Cancel());
  Expect({CancelQuestion()});
  Send(QuestionAnswer("Sim"));
  Expect({Notice(""), Confirmation("Operação cancelada pelo operador")});
  Send(ConfirmationAnswer());
  Expect({FailureResult("canceled", Reason("canceled_by_front_end", -2, "Operação cancelada pelo operador"))});
  EXPECT_TRUE(client_->Silent(300));
  ExpectNothingPending();
}

TEST_F(CancelPaymentTest, Door2DuringAPromptAndNaoCarriesOn) {
  Send(Payment("3", "10,00", R"("number_of_installments":"3")"));
  Expect(CardRead());
  Expect({Menu(kInstalmentTitle, kInstalmentOptions)});
  Send(Cancel());
  Expect({CancelQuestion()});
  Send(QuestionAnswer("Não"));
  Expect({Menu(kInstalmentTitle, kInstalmentOptions)});
  Send(MenuAnswer("2:Parcelado pela Administradora"));
  Expect(Concat({PinAndHost(), Approval()}));
  TJson result = NextResult();
  EXPECT_EQ(result["status"], "approved");
  EXPECT_EQ(result["transaction_data"][0]["payment_method_code"], "0203");
}

TEST_F(CancelPaymentTest, GivingUpAFieldAndNaoAsksTheFieldAgain) {
  // Function 0 lets the operator choose; a typed card asks for fields.
  Send(Payment("0", "10,00"));
  Expect({Menu("Selecione a forma de pagamento", {"1:Debito", "2:Credito", "3:Pix"})});
  Send(MenuAnswer("1:Debito"));
  Expect({Menu("Selecione a forma de captura do cartao", {"1:Magnetico/Chip", "2:Digitado"})});
  Send(MenuAnswer("2:Digitado"));
  const std::string card_field = Collect("Digite o numero do cartao", 13, 19, 512);
  Expect({card_field});
  Send(FieldGiveUp());
  Expect({CancelQuestion()});
  Send(QuestionAnswer("Não"));
  Expect({card_field});
  Send(FieldGiveUp());
  Expect({CancelQuestion()});
  Send(QuestionAnswer("Sim"));
  Expect({Notice(""), Confirmation("Operação cancelada pelo operador")});
  Send(ConfirmationAnswer());
  Expect({FailureResult("canceled", Reason("canceled_by_operator", -2, "Operação cancelada pelo operador"))});
}

TEST_F(CancelPaymentTest, RefusedBeforeCanCancelAndThePaymentGoesOn) {
  Send(Payment("0", "10,00"));
  Expect({Menu("Selecione a forma de pagamento", {"1:Debito", "2:Credito", "3:Pix"})});
  auto second = Second();
  Send(Cancel(), second.get());
  EXPECT_TRUE(second->Silent(300));
  EXPECT_NE(ServiceLog().find("Não pode cancelar"), std::string::npos);
  Send(MenuAnswer("1:Debito"));
  Expect({Menu("Selecione a forma de captura do cartao", {"1:Magnetico/Chip", "2:Digitado"})});
  Send(MenuAnswer("1:Magnetico/Chip"));
  Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  TJson result = NextResult();
  EXPECT_EQ(result["status"], "approved");
  EXPECT_EQ(result["transaction_data"][0]["operation"], "debit");
}

// From the library's approval on a cancellation can no longer take effect:
// the front end is told before the sale is registered, and a cancellation
// sent then (here from a second connection while the registration runs) is
// refused and logged; the payment stays approved.
TEST_F(CancelPaymentTest, CancellationAfterTheApprovalIsRefused) {
  BackOfficeNext(R"({"delay_ms":1500})");
  Send(Payment("2", "10,00"));
  Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  const size_t refused_before = Occurrences(ServiceLog(), "Não pode cancelar");
  auto second = Second();
  Send(Cancel(), second.get());
  EXPECT_TRUE(second->Silent(300)) << "a cancellation is never answered";
  TJson result = NextResult();
  EXPECT_EQ(result["status"], "approved");
  EXPECT_EQ(Occurrences(ServiceLog(), "Não pode cancelar"), refused_before + 1);
  EXPECT_EQ(Registrations().size(), 1u);
  std::vector<std::string> finalize = Record({"finalize"});
  ASSERT_EQ(finalize.size(), 1u);
  EXPECT_EQ(RecordField(finalize[0], 1), "1") << "confirmed in the library";
}

TEST_F(CancelPaymentTest, DisconnectDuringAPromptInterruptsAndLeavesNothingPending) {
  Send(Payment("3", "10,00", R"("number_of_installments":"3")"));
  Expect(CardRead());
  Expect({Menu(kInstalmentTitle, kInstalmentOptions)});
  client_->Close();
  ExpectNothingPending();
  std::vector<std::string> answers = Record({"answer"});
  bool cancelled = false;
  for (const auto& a : answers) cancelled = cancelled || RecordField(a, 1) == "-1";
  EXPECT_TRUE(cancelled) << "the menu was answered with cancel";
  EXPECT_NE(SimLog().find("ContinuaFuncaoSiTefInterativo -> -2"), std::string::npos) << "ended at the prompt";
}

TEST_F(CancelPaymentTest, DisconnectBetweenPromptsInterruptsAtThePoll) {
  SlowDebitUntilTheHostWaits();
  client_->Close();
  ExpectNothingPending();
  EXPECT_NE(SimLog().find("ContinuaFuncaoSiTefInterativo -> -6"), std::string::npos) << "ended at the interruption poll";
}

TEST_F(CancelPaymentTest, SecondTransactionWhileOneRunsGetsNoReplyAndChangesNothing) {
  Send(Payment("3", "10,00", R"("number_of_installments":"3","sale_id":"11")"));
  Expect(CardRead());
  Expect({Menu(kInstalmentTitle, kInstalmentOptions)});
  auto second = Second();
  Send(Request("transaction", "2", R"("payer_name":"Intruso","transaction_value":"99,00","sale_id":"22")"),
       second.get());
  Send(Request("cancellation", "200", R"("cancellation_nsu":"1","transaction_date":"2025-11-26")"), second.get());
  EXPECT_TRUE(second->Silent(500));
  Send(MenuAnswer("1:Parcelado pelo Estabelecimento"));
  Expect(Concat({PinAndHost(), Approval()}));
  TJson result = NextResult();
  const TJson& e = result["transaction_data"][0];
  EXPECT_EQ(result["status"], "approved");
  EXPECT_EQ(e["payer_name"], "Maria Souza");
  EXPECT_EQ(e["sale_id"], 11);
  EXPECT_EQ(JsonWrite(e["transaction_value"]), "10");
  EXPECT_EQ(Record({"start"}).size(), 1u);
  EXPECT_TRUE(second->Silent(200));
}

// A "/pinpad/status" during a prompt is what it is from another connection
// while an operation runs: not answered, and the menu goes on waiting for
// its answer.
TEST_F(CancelPaymentTest, PinpadStatusDuringAPromptIsDropped) {
  Send(Payment("3", "10,00", R"("number_of_installments":"3")"));
  Expect(CardRead());
  Expect({Menu(kInstalmentTitle, kInstalmentOptions)});
  Send(TJsonWriter().Add("route", "/pinpad/status").Add("session_uuid", uuid_).Add("type", "status").ToString());
  EXPECT_TRUE(client_->Silent(300)) << "no status reply, and the menu still waits";
  Send(MenuAnswer("1:Parcelado pelo Estabelecimento"));
  Expect(Concat({PinAndHost(), Approval()}));
  EXPECT_EQ(NextResult()["status"], "approved");
}

}  // namespace
}  // namespace lumora::test::payment
