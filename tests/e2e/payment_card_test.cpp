// Card payments end to end: approved credit in instalments and debit with
// their results, registrations and confirmations; a decline; an approval
// that arrives after the operation was cancelled ("unauthorized").
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "e2e/payment_fixture.h"
#include "platform/strings.h"
#include "platform/datetime.h"

namespace lumora::test::payment {
namespace {

// The service and the stand-in library run in a zone four hours behind UTC,
// so local and UTC times differ in the results.
class CardPaymentTest : public PaymentTest {
 protected:
  CardPaymentTest() {
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "America/Manaus", 1);
    tzset();
    claims_.company_id = "7";
  }
  ~CardPaymentTest() override {
    if (saved_tz_) setenv("TZ", saved_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  // "DATA: dd/mm/yyyy hh:nn:ss" of a receipt copy (local time) in UTC.
  static std::string ReceiptTimeInUtc(const TJson& copy) {
    for (const auto& line : copy["data"]) {
      std::string text = line.get<std::string>();
      size_t at = text.find("DATA: ");
      if (at == std::string::npos) continue;
      DateParts p;
      if (std::sscanf(text.c_str() + at + 6, "%d/%d/%d %d:%d:%d", &p.day, &p.month, &p.year, &p.hour, &p.minute,
                      &p.second) != 6)
        break;
      return FormatDateTime("yyyy-mm-dd'T'hh:nn:ss'Z'", EncodeDateTime(p) + 4.0 / 24);
    }
    return "<no date on the receipt>";
  }

  std::optional<std::string> saved_tz_;
};

TEST_F(CardPaymentTest, ApprovedCreditInInstalmentsIsRegisteredConfirmedAndReported) {
  Send(Payment("3", "189,23", R"("sale_id":"4321","number_of_installments":"3")"));
  Expect(CardRead());
  Expect({Menu("Tipo de parcelamento", {"1:Parcelado pelo Estabelecimento", "2:Parcelado pela Administradora"})});
  Send(MenuAnswer("1:Parcelado pelo Estabelecimento"));
  Expect(Concat({PinAndHost(), Approval()}));
  TJson result = NextResult();
  EXPECT_TRUE(client_->Silent(300));

  EXPECT_EQ(Keys(result), (std::vector<std::string>{"type", "status", "message", "transaction_data"}));
  EXPECT_EQ(result["status"], "approved");
  EXPECT_EQ(result["message"], "Transação TEF concluída com sucesso.");
  ASSERT_EQ(result["transaction_data"].size(), 1u);
  const TJson& e = result["transaction_data"][0];
  EXPECT_EQ(Keys(e), kCardEntry);
  EXPECT_EQ(e["sale_id"], 4321);
  EXPECT_EQ(e["operation"], "credit");
  EXPECT_EQ(e["card_number"], "550209******1234");
  EXPECT_EQ(e["operator"], "MASTERCARD");
  EXPECT_EQ(e["payer_name"], "Maria Souza");
  EXPECT_EQ(e["institution"], "ADQUIRENTE TESTE");
  EXPECT_EQ(e["payment_method_code"], "0202");
  EXPECT_EQ(e["payment_method_description"], "Cartao de Credito");
  EXPECT_EQ(e["hash"].get<std::string>().size(), 16u);
  EXPECT_EQ(e["nsu_code"].get<std::string>().size(), 9u);
  EXPECT_EQ(e["authorization_code"].get<std::string>().size(), 6u);
  EXPECT_EQ(e["establishment_code"], "000001234567890");
  EXPECT_EQ(e["number_of_installments"], 3);
  EXPECT_EQ(JsonWrite(e["transaction_value"]), "189.23");
  EXPECT_EQ(e["gateway"], "Software Express");
  ASSERT_EQ(e["receipt"].size(), 2u);
  EXPECT_EQ(e["receipt"][0]["copy_number"], 1);
  EXPECT_EQ(e["receipt"][1]["copy_number"], 2);
  EXPECT_EQ(e["receipt"][0]["data"][2], "              VIA CLIENTE") << "lines keep their blanks";
  EXPECT_EQ(e["receipt"][1]["data"][2], "          VIA ESTABELECIMENTO");
  EXPECT_EQ(e["transaction_date_time"], ReceiptTimeInUtc(e["receipt"][0]));
  EXPECT_EQ(e["company_id"], 7);

  // The back office got the approved form and handed out the payment id.
  TJson registrations = Registrations();
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0]["body"], ApprovedForm(result));
  EXPECT_EQ(registrations[0]["payment_id"], e["payment_id"]);
  EXPECT_GT(e["payment_id"].get<int64_t>(), 0);

  // The library confirmed the document the payment was started with.
  std::vector<std::string> calls = Record({"start", "finalize", "undo-pending"});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(RecordField(calls[0], 1), "3");
  EXPECT_EQ(RecordField(calls[0], 2), "189,23");
  EXPECT_EQ(RecordField(calls[1], 0), "finalize");
  EXPECT_EQ(RecordField(calls[1], 1), "1");
  EXPECT_EQ(RecordField(calls[1], 2), RecordField(calls[0], 3));
}

TEST_F(CardPaymentTest, ApprovedDebit) {
  TJson result = ApprovedDebit();
  const TJson& e = result["transaction_data"][0];
  EXPECT_EQ(Keys(e), kCardEntry);
  EXPECT_EQ(e["operation"], "debit");
  EXPECT_EQ(e["payment_method_code"], "0100");
  EXPECT_EQ(e["number_of_installments"], 0);
  EXPECT_EQ(JsonWrite(e["transaction_value"]), "100");
  EXPECT_EQ(e["sale_id"], 1) << "the session's sale id";
  EXPECT_EQ(Registrations().size(), 1u);
  std::vector<std::string> calls = Record({"start", "finalize"});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(RecordField(calls[1], 1), "1");
  EXPECT_EQ(RecordField(calls[1], 2), RecordField(calls[0], 3));
}

TEST_F(CardPaymentTest, DeclinedPaymentShowsTheDeclineThenCanceled) {
  Send(Payment("2", "100,51"));
  Expect(Concat({CardRead(), PinAndHost(),
                 {Notice("Transacao negada: SALDO INSUFICIENTE"), Notice("Transacao negada: SALDO INSUFICIENTE"),
                  Confirmation("Negada pelo autorizador (51)")}}));
  Send(ConfirmationAnswer());
  Expect({FailureResult("canceled", Reason("declined", 51, "Transacao negada: SALDO INSUFICIENTE"))});
  EXPECT_TRUE(client_->Silent(300));
  EXPECT_TRUE(Registrations().empty());
  EXPECT_TRUE(Record({"finalize"}).empty());
  EXPECT_NE(ServiceLog().find("opmExcept: Negada pelo autorizador (51)"), std::string::npos);
}

// Why a payment failed, for each way the authoriser ends it: the result's
// reason carries the category, the library's code and its text.
TEST_F(CardPaymentTest, FailureReasonsOfTheAuthoriser) {
  struct Case {
    const char* name;
    const char* amount;
    std::string reason;
  } cases[] = {
      {"decline 51", "100,51", Reason("declined", 51, "Transacao negada: SALDO INSUFICIENTE")},
      {"decline 5", "100,52", Reason("declined", 5, "Transacao negada: TRANSACAO NAO AUTORIZADA")},
      {"failure -43", "100,53", Reason("library", -43, "FALHA NA COMUNICACAO COM A OPERADORA")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send(Payment("2", c.amount));
    ASSERT_TRUE(SkipToConfirmation());
    Send(ConfirmationAnswer());
    Expect({FailureResult("canceled", c.reason)});
    EXPECT_TRUE(client_->Silent(200));
  }
  EXPECT_TRUE(Registrations().empty());
}

// The stand-in library without its TEF server (set before the session
// starts, when the library reads its settings).
class NoConnectionTest : public PaymentTest {
 protected:
  NoConnectionTest() { sim_settings_ = StringReplaceAll(sim_settings_, "[Simulator]\n", "[Simulator]\nHostOnline=0\n"); }
};

TEST_F(NoConnectionTest, TheReasonIsTheCommunication) {
  Send(Payment("2", "100,00"));
  ASSERT_TRUE(SkipToConfirmation());
  Send(ConfirmationAnswer());
  Expect({FailureResult("canceled", Reason("communication", -5,
                                           "Não foi possivel realizar a conexão com o servidor SiTef\r\n"
                                           "Por favor tente mais tarde..."))});
  EXPECT_TRUE(Registrations().empty());
}

TEST_F(CardPaymentTest, RequestsTheLibraryCannotRunEndWithAnErrorOrAResult) {
  Send(Request("transaction", "2", R"("payer_name":"Maria Souza")"));  // no amount
  // The library's refusal, then the operation's one outcome.
  Expect({ErrorReply("Valor inválido"), FailureResult("canceled", Reason("library", std::nullopt, "Valor inválido"))});
  Send(Payment("999", "10,00"));  // a function the library does not offer
  Expect({Confirmation("Fornecida uma modalidade inválida")});
  Send(ConfirmationAnswer());
  Expect({FailureResult("canceled", Reason("library", -3, "Fornecida uma modalidade inválida"))});
  // The service is free again for the next payment.
  EXPECT_EQ(ApprovedDebit()["status"], "approved");
}

// With this library every failure of a function comes with its message,
// which marks the operation cancelled ("canceled"). "unauthorized" is what
// an approval gets when the operation was cancelled after the library's last
// interruption poll: here a script approves whatever the answers.
class LateApprovalTest : public PaymentTest {
 protected:
  LateApprovalTest() {
    sim_settings_ = "[Simulator]\nPollDelayMs=5\n[Script]\nFile=script.txt\nRecord=record.txt\n";
  }
};

TEST_F(LateApprovalTest, ApprovalAfterAConfirmedCancellationIsUndoneAndUnauthorized) {
  WriteFile(tree() + "dll/script.txt",
            "3 0 0 0 Aguarde\n23 0 0 0\n4 0 0 0 Confirme\n21 0 0 0 1:Continuar;2:Desistir;\n14 0 0 0\n"
            "0 100 0 0 0100\n0 133 0 0 000777\n0 156 0 0 MASTERCARD\n0 2021 0 0 550209******1234\nend 0\n");
  Send(Payment("2", "10,00", R"("request_id":"late-approval")"));
  Expect({Notice("Aguarde"), Notice("Aguarde"), CanCancel(true), Menu("Confirme", {"1:Continuar", "2:Desistir"})});
  Send(Cancel());  // door 2: while the menu waits
  Expect({CancelQuestion()});
  Send(QuestionAnswer("Sim"));
  // The menu is answered "cancel": the component clears the display.
  Expect({Notice(""), Confirmation(kNotDone, {"Ok"})});
  Send(ConfirmationAnswer());
  const std::string reason = Reason("canceled_by_front_end", std::nullopt, "");
  Expect({FailureResult("unauthorized", reason), FailureResult("canceled", reason)});
  EXPECT_TRUE(client_->Silent(300));
  // The last result is the outcome, and the journal says so.
  Send(TJsonWriter()
           .Add("route", "/transaction/status")
           .Add("session_uuid", uuid_)
           .Add("type", "status")
           .Add("request_id", "late-approval")
           .ToString());
  std::optional<TJson> status = ParseJsonObject(Next());
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["state"], "canceled");
  EXPECT_EQ((*status)["step"], "undone");
  EXPECT_EQ(JsonWrite((*status)["result"]), FailureResult("canceled", reason));
  EXPECT_TRUE(Registrations().empty()) << "nothing is registered";
  std::vector<std::string> calls = Record({"start", "finalize"});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(RecordField(calls[1], 1), "0") << "the approval is undone at once";
  EXPECT_EQ(RecordField(calls[1], 2), RecordField(calls[0], 3));
}

}  // namespace
}  // namespace lumora::test::payment
