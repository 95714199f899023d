// The result message: one entry per pending response with its members in
// order for each kind of operation, receipt copies, the host's time in UTC,
// and the results that do not confirm (cancelled before the handler, sales
// API unreachable). The approved road with the back office runs end to end.
#include <gtest/gtest.h>

#include "wire/json_writer.h"
#include "payment_fixture.h"
#include "platform/codepage.h"
#include "platform/clock.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora::test {
namespace {

// Member names in their stored order. The key-order tests depend on TJson keeping insertion order.
std::vector<std::string> Keys(const TJson& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// A response as the CliSiTef driver fills it (Windows-1252 field values).
std::unique_ptr<TKaCliSiTefResp> Response(const std::string& modality, const std::string& indice = "02",
                                          bool second_copy = true, const std::string& card = "550209******1234") {
  auto r = std::make_unique<TKaCliSiTefRespCliSiTef>();
  r->GravaInformacao(100, modality);
  // The literal is split so that the hex escape stops before the "d"; otherwise "d" would be read
  // as one more hex digit.
  r->GravaInformacao(102, "Cart\xE3o de Cr\xE9" "dito");
  r->GravaInformacao(105, "20251126114841");
  r->GravaInformacao(121, "VIA CLIENTE\n  VALOR 189,23\n");
  if (second_copy) r->GravaInformacao(122, "VIA LOJA\nNSU 000123");
  r->GravaInformacao(131, "ADQUIRENTE TESTE");
  r->GravaInformacao(134, "000000123");
  r->GravaInformacao(135, "654321");
  r->GravaInformacao(156, "MASTERCARD");
  r->GravaInformacao(157, "000001234567890");
  r->GravaInformacao(505, "3");
  r->GravaInformacao(800, "ABCDEF0123456789");
  r->GravaInformacao(2021, card);
  // Amount 18923 is in cents and becomes transaction_value 189.23.
  r->Conteudo().GravaInformacao(899, 102, "42");
  r->Conteudo().GravaInformacao(899, 103, "18923");
  // Must come after every GravaInformacao call; the entry reads the properties this sets.
  r->ConteudoToProperty();
  r->SetIndiceFPG_ECF(indice);
  return r;
}

// An approved administrative function (a communication test with its
// receipt) left pending, of a "/transaction" begun.
void AddAdministrativeApproval(TTefOperation& operation, TKaCliSiTefRespostasPendentes& pendentes) {
  // The response holds only a receipt line and index 110, with no modality (100) and no host
  // number (133/134). It is therefore classified as administrative and confirmed without the sales
  // API.
  operation.Begin(TPaymentRequest{});
  auto r = std::make_unique<TKaCliSiTefRespCliSiTef>();
  r->GravaInformacao(121, "TESTE DE COMUNICACAO\nOK");
  r->ConteudoToProperty();
  r->SetIndiceFPG_ECF("110");
  pendentes.Add(std::move(r));
}

class ResultTest : public PaymentFixture {
 protected:
  std::string Utf8Log() const { return LogText(); }
  // The time is fixed at UTC-4, so a host time of 11:48:41 becomes 15:48:41Z. "000123" set here
  // comes back as canceled_nsu in cancellation entries.
  ResultTest() : clock_(EncodeDateTime({2025, 11, 26, 12, 0, 0, 0})), scoped_(&clock_) {
    clock_.SetUtcOffsetSeconds(-4 * 3600);
    Bind();
    Pay({1234, 0, ""});
    BeginOperation("Jos\xC3\xA9", "000123");  // UTF-8
  }
  TJson Entry(const TKaCliSiTefResp& r) { return payment_->ResultEntry(r); }
  // The running "/transaction", working for this sale.
  void Pay(TSaleContext sale) {
    // The previous payment is destroyed before the new one is built, so only one runs against the
    // operation at a time.
    payment_.reset();
    payment_.emplace(Op(), &Journal(), registrar_, std::move(sale));
  }
  TKaCliSiTefRespostasPendentes& PendingAdministrativeApproval() {
    AddAdministrativeApproval(Op(), pendentes_);
    return pendentes_;
  }

  std::optional<TPayment> payment_;
  TKaCliSiTefRespostasPendentes pendentes_;

  // Declared before scoped_, which takes its address, because members are built in declaration
  // order.
  ManualClock clock_;
  ScopedClock scoped_;
};

// Card entry members in wire order. Pix drops card_number; cancellation adds canceled_nsu; reprint
// keeps three members.
const std::vector<std::string> kCardKeys{
    "sale_id",     "operation",          "card_number",   "operator",     "payer_name",
    "institution", "payment_method_code", "payment_method_description", "hash", "nsu_code",
    "authorization_code", "establishment_code", "number_of_installments", "transaction_value",
    "transaction_date_time", "gateway", "receipt"};

TEST_F(ResultTest, CreditEntryHasEveryMemberInOrder) {
  TJson e = Entry(*Response("0202"));
  EXPECT_EQ(Keys(e), kCardKeys);
  EXPECT_EQ(JsonWrite(e),
            R"({"sale_id":1234,"operation":"credit","card_number":"550209******1234","operator":"MASTERCARD",)"
            R"("payer_name":"Jos\u00E9","institution":"ADQUIRENTE TESTE","payment_method_code":"0202",)"
            R"("payment_method_description":"Cart\u00E3o de Cr\u00E9dito","hash":"ABCDEF0123456789",)"
            R"("nsu_code":"000000123","authorization_code":"654321","establishment_code":"000001234567890",)"
            R"("number_of_installments":3,"transaction_value":189.23,"transaction_date_time":"2025-11-26T15:48:41Z",)"
            R"("gateway":"Software Express","receipt":[{"copy_number":1,"data":["VIA CLIENTE","  VALOR 189,23"]},)"
            R"({"copy_number":2,"data":["VIA LOJA","NSU 000123"]}]})");
}

TEST_F(ResultTest, EntryKindsByOperation) {
  auto debit = Response("0100");
  EXPECT_EQ(Entry(*debit)["operation"], "debit");
  EXPECT_EQ(Keys(Entry(*debit)), kCardKeys);

  TJson pix = Entry(*Response("0500"));
  std::vector<std::string> pix_keys = kCardKeys;
  // Index 2 is card_number; pix entries carry no card number.
  pix_keys.erase(pix_keys.begin() + 2);  // no card_number
  EXPECT_EQ(pix["operation"], "pix");
  EXPECT_EQ(Keys(pix), pix_keys);

  Script().cancelling = true;
  TJson cancellation = Entry(*Response("0202"));
  std::vector<std::string> cancellation_keys = pix_keys;
  // Inserted at index 3 of the pix list, between operator and payer_name, so a cancellation also
  // has no card_number.
  cancellation_keys.insert(cancellation_keys.begin() + 3, "canceled_nsu");
  EXPECT_EQ(Keys(cancellation), cancellation_keys);
  EXPECT_EQ(cancellation["operation"], "cancellation");
  EXPECT_EQ(cancellation["canceled_nsu"], "000123");

  // Indices 113 and 114 make any response a reprint, whose entry has only the sale, the operation
  // and the receipt.
  for (const char* indice : {"113", "114"}) {
    TJson reprint = Entry(*Response("0202", indice));
    EXPECT_EQ(Keys(reprint), (std::vector<std::string>{"sale_id", "operation", "receipt"})) << indice;
    EXPECT_EQ(reprint["operation"], "reprint");
  }
}

// What the library's fields make of an approved response: money moved only
// with a payment modality (100) and a host transaction number (133 or 134).
TEST_F(ResultTest, KindFollowsTheFieldsThatShowMoneyMoved) {
  using K = TPayment::TResultKind;
  struct Case {
    std::vector<std::pair<int, std::string>> fields;
    const char* request_type;
    const char* indice;
    K kind;
    const char* operation;
  } cases[] = {
      {{}, "transaction", "110", K::Other, "administrative"},                      // communication test
      {{{121, "PIN PAD OK"}}, "transaction", "110", K::Other, "administrative"},   // a receipt, no money
      {{{100, "0500"}}, "transaction", "110", K::Other, "administrative"},         // no host number
      {{{134, "000000123"}}, "transaction", "02", K::Other, "administrative"},     // no modality
      {{{100, "0500"}, {134, "000000123"}}, "transaction", "02", K::Payment, "pix"},
      {{{100, "0100"}, {133, "000123"}}, "transaction", "02", K::Payment, "debit"},
      {{{100, "0100"}, {133, "000124"}, {516, "000123"}}, "transaction", "110", K::Cancellation, "cancellation"},
      {{{56, "000123"}, {121, "VIA"}}, "reprint", "112", K::Reprint, "reprint"},
      {{{100, "0100"}, {133, "000123"}}, "reprint", "112", K::Reprint, "reprint"},  // whatever it carries
      {{}, "transaction", "113", K::Reprint, "reprint"},
  };
  for (const Case& c : cases) {
    auto r = std::make_unique<TKaCliSiTefRespCliSiTef>();
    for (const auto& [id, value] : c.fields) r->GravaInformacao(id, value);
    r->ConteudoToProperty();
    r->SetIndiceFPG_ECF(c.indice);
    TPaymentRequest request;
    // Dereferenced without a check; each request_type in the table must be a known type.
    request.kind = *OperationKindOfType(c.request_type);
    Op().Begin(request);
    EXPECT_EQ(payment_->ResultKind(*r), c.kind) << c.operation << " " << c.indice;
    EXPECT_EQ(Entry(*r)["operation"], c.operation) << c.indice;
  }
}

// An approved administrative function is confirmed without the sales API
// (the callback URL here would fail) and reported with its receipt.
TEST_F(ResultTest, AnAdministrativeFunctionIsConfirmedWithoutRegistration) {
  // No server listens at this address, so any registration attempt would fail and log an error.
  Pay({1234, 0, "http://127.0.0.1:9"});  // nothing listens: a registration would fail
  payment_->KaCliSiTefDepoisConfirmarTransacoes(PendingAdministrativeApproval());
  EXPECT_TRUE(State().Concluido());
  ASSERT_FALSE(channel_.Sent().empty());
  std::optional<TJson> result = ParseJsonObject(channel_.Sent().back());
  ASSERT_TRUE(result);
  const TJson& data = (*result)["transaction_data"];
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(Keys(data[0]), (std::vector<std::string>{"sale_id", "operation", "receipt"}));
  EXPECT_EQ(data[0]["operation"], "administrative");
  EXPECT_EQ(JsonWrite(data[0]["receipt"][0]), R"({"copy_number":1,"data":["TESTE DE COMUNICACAO","OK"]})");
  // The absence of the registration error in the log shows the sales API was never called.
  EXPECT_EQ(Utf8Log().find("Erro ao registrar"), std::string::npos) << "no registration was tried";
}

// Without field 122 only copy 1 is listed, and a response with no receipt fields gives an empty
// array rather than empty copies.
TEST_F(ResultTest, OnlyCopiesWithLinesAreListed) {
  TJson e = Entry(*Response("0202", "02", false));
  EXPECT_EQ(JsonWrite(e["receipt"]), R"([{"copy_number":1,"data":["VIA CLIENTE","  VALOR 189,23"]}])");
  auto bare = std::make_unique<TKaCliSiTefRespCliSiTef>();
  EXPECT_EQ(JsonWrite(Entry(*bare)["receipt"]), "[]");
}

// 10000 cents is 100.00 and is written as the integer 100, not as 100.0.
TEST_F(ResultTest, WholeAmountsAreWrittenWithoutFraction) {
  auto r = std::make_unique<TKaCliSiTefRespCliSiTef>();
  r->GravaInformacao(100, "0100");  // a payment: modality and host NSU
  r->GravaInformacao(134, "000000123");
  r->Conteudo().GravaInformacao(899, 103, "10000");
  r->ConteudoToProperty();
  EXPECT_EQ(JsonWrite(Entry(*r)["transaction_value"]), "100");
}

// The cancellation is marked before the approval arrives. The response is undone in the library
// right away (one false confirmation), the pending list is emptied, and the front end gets
// "unauthorized" with the front end as the reason.
TEST_F(ResultTest, CancelledBeforeTheHandlerGivesUnauthorizedAndEmptiesThePendingList) {
  State().MarkCancelled(kReasonFrontEnd);
  TKaCliSiTefRespostasPendentes& pendentes = pendentes_;
  pendentes.Add(Response("0202"));
  // Consumed by the "não efetuada" notice the undo shows; without it that notice would wait for an
  // answer.
  channel_.Push(R"({"route":"/transaction","type":"confirmation"})");  // "não efetuada" notice of the undo
  payment_->KaCliSiTefDepoisConfirmarTransacoes(pendentes);
  EXPECT_EQ(pendentes.Count(), 0);
  EXPECT_EQ(Script().confirms, std::vector<bool>{false}) << "undone in the library at once";
  EXPECT_FALSE(State().Concluido());
  EXPECT_EQ(channel_.Sent().back(),
            R"({"type":"result","status":"unauthorized","message":"Transa\u00E7\u00E3o TEF n\u00E3o realizada.",)"
            R"("reason":{"category":"canceled_by_front_end","text":""}})");
}

// Registration fails for the first pending response, so both responses are undone by a single
// false confirmation. The front end first gets an error message and then the result in its
// "canceled" form, with the sales API as the reason.
TEST_F(ResultTest, UnreachableSalesApiUndoesAndSendsTheCanceledForm) {
  Pay({1234, 7, "http://127.0.0.1:9"});  // discard port: nothing listens
  TKaCliSiTefRespostasPendentes& pendentes = pendentes_;
  pendentes.Add(Response("0202"));
  pendentes.Add(Response("0100"));
  channel_.Push(R"({"route":"/transaction","type":"confirmation"})");
  payment_->KaCliSiTefDepoisConfirmarTransacoes(pendentes);

  EXPECT_TRUE(State().Concluido());
  EXPECT_EQ(pendentes.Count(), 0);
  EXPECT_EQ(Script().confirms, std::vector<bool>{false});
  std::vector<std::string> sent = channel_.Sent();
  ASSERT_GE(sent.size(), 2u);
  // rfind with position 0 tests only for a prefix, because the error text goes on after the fixed
  // part.
  EXPECT_EQ(sent.front().rfind(R"({"type":"error","message":"Erro ao registrar transa\u00E7\u00E3o: Request Error )", 0), 0u)
      << sent.front();
  std::optional<TJson> result = ParseJsonObject(sent.back());
  ASSERT_TRUE(result);
  EXPECT_EQ(Keys(*result), (std::vector<std::string>{"type", "transaction_data", "status", "message", "reason"}));
  EXPECT_EQ((*result)["reason"]["category"], "sales_api");
  EXPECT_EQ((*result)["status"], "canceled");
  EXPECT_EQ((*result)["message"], "Ocorreu um erro durante o processo, a transação TEF não será confirmada.");
  const TJson& data = (*result)["transaction_data"];
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0]["operation"], "credit");
  EXPECT_EQ(data[1]["operation"], "debit");
  std::vector<std::string> first_keys = kCardKeys;
  first_keys.push_back("payment_id");
  first_keys.push_back("company_id");
  EXPECT_EQ(Keys(data[0]), first_keys);
  // Only the first entry gets payment_id and company_id; company 7 comes from the sale context
  // passed to Pay.
  EXPECT_EQ(data[0]["payment_id"], 0);
  EXPECT_EQ(data[0]["company_id"], 7);
  EXPECT_EQ(Keys(data[1]), kCardKeys);
  // The cancellation NSU is cleared once it has been used, so a later operation does not carry it.
  EXPECT_EQ(Op().Request().cancellation_nsu, "") << "carried once";
  std::string log = Utf8Log();
  EXPECT_NE(log.find("Erro ao registrar transação na API: Request Error "), std::string::npos) << log;
}

// A card number the library hands over whole reaches neither the front end,
// nor the journal, nor the log in clear; a masked or partial one stays as it
// came.
TEST_F(ResultTest, ACardNumberInClearIsMaskedEverywhereItGoes) {
  // A whole 16-digit number keeps its first six and last four digits with six asterisks between.
  // Numbers already masked or too short pass through unchanged.
  struct Case {
    const char* from_library;
    const char* shown;
  } cases[] = {{"5502091234561234", "550209******1234"},
               {"550209******1234", "550209******1234"},
               {"************1234", "************1234"},
               {"1234", "1234"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Entry(*Response("0202", "02", true, c.from_library))["card_number"], c.shown) << c.from_library;
  }
  Pay({1234, 7, "http://127.0.0.1:9"});  // unreachable: the whole result is logged
  TJournalEntry entry;
  entry.requestId = "cartao-1";
  entry.type = "transaction";
  entry.operation = 3;
  ASSERT_TRUE(payment_->BeginJournal(entry));
  pendentes_.Add(Response("0202", "02", true, "5502091234561234"));
  payment_->KaCliSiTefDepoisConfirmarTransacoes(pendentes_);
  // Ending the payment writes its journal entry's final state, so the store can be searched after
  // this.
  payment_.reset();
  ASSERT_NE(Store().content.find("550209******1234"), std::string::npos) << "journaled";
  for (const std::string& sent : channel_.Sent()) EXPECT_EQ(sent.find("5502091234561234"), std::string::npos) << sent;
  EXPECT_EQ(Store().content.find("5502091234561234"), std::string::npos);
  EXPECT_EQ(LogText().find("5502091234561234"), std::string::npos);
}

TEST_F(ResultTest, ReceiptCopyGoesOutAsItIs) {
  int ret = -1;
  // The copy goes out with its lines as given, blank lines and leading spaces included, and
  // reports done.
  Op().KaCliSiTefComandaECFImprimeVia(trVinculado, 2, {"  LINHA 1", "", "Via \xC3\xBAnica"}, ret);
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(channel_.Sent(),
            std::vector<std::string>{R"({"type":"receipt","copy_number":2,"data":["  LINHA 1","","Via \u00FAnica"]})"});
  // Even with the channel closed, a receipt copy reports done (ret 1).
  channel_.Close();
  ret = -1;
  Op().KaCliSiTefComandaECFImprimeVia(trGerencial, 1, {"x"}, ret);
  EXPECT_EQ(ret, 1);
}

// The component's approval event reaches the running payment through the
// CliSiTef port's wiring, and the payment keeps the outcome; outside a
// "/transaction" (an approval the library recovers on its own) it is handled
// for the operation's last sale, and no payment stays running.
class ApprovalEventTest : public PaymentFixture {
 protected:
  ApprovalEventTest() : PaymentFixture(TPortKind::Component) { Bind(); }
};

TEST_F(ApprovalEventTest, TheApprovalEventReachesThePaymentOrOneOfItsOwn) {
  // The kept sale is the one used when the approval arrives with no payment running.
  Op().KeepSale(TSaleContext{8765, 0, ""});
  for (const bool paying : {true, false}) {
    SCOPED_TRACE(paying ? "during a payment" : "outside a payment");
    std::unique_ptr<TPayment> payment = paying ? NewPayment({4321, 0, ""}) : nullptr;
    Tef().SetGPAtual(gpCliSiTef);
    // The library's own pending list, as the component fills it, rather than a list owned by the
    // test.
    TKaCliSiTefRespostasPendentes& pendentes = Tef().RespostasPendentes();
    AddAdministrativeApproval(Op(), pendentes);
    const size_t sent_before = channel_.Sent().size();
    // Raised through the port's wiring, not on a payment directly, so the routing to the running
    // payment, or to one built for the kept sale, is what is tested.
    Tef().OnDepoisConfirmarTransacoes(pendentes);

    ASSERT_GT(channel_.Sent().size(), sent_before);
    std::optional<TJson> result = ParseJsonObject(channel_.Sent().back());
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["status"], "approved");
    EXPECT_EQ((*result)["transaction_data"][0]["sale_id"], paying ? 4321 : 8765);
    // When not paying, `payment` is null, so this checks that no payment is left running after the
    // event is handled.
    EXPECT_EQ(Op().RunningPayment(), payment.get());
    if (paying) {
      ASSERT_TRUE(payment->HasOutcome());
      EXPECT_EQ(JsonWrite(payment->Outcome()->Wire()), channel_.Sent().back());
    }
  }
}

}  // namespace
}  // namespace lumora::test
