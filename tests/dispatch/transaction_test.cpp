// The transaction request: validation replies, the context it stores
// (amounts in the regional format) and the one-operation rule.
// The TEF library is absent here, so a valid request ends at initialisation;
// the whole road runs in tests/e2e/payment_*_test.cpp.
#include <gtest/gtest.h>

#include "wire/json_writer.h"
#include "dm_fixture.h"

namespace lumora::test {
namespace {

class TransactionRequestTest : public DmSitefTest {
 protected:
  std::vector<std::string> Start(const std::string& members) {
    size_t before = channel_.Sent().size();
    StartTransaction(Dm().Context(), Request(R"({"route":"/transaction","session_uuid":"X",)" + members + "}"));
    std::vector<std::string> sent = channel_.Sent();
    return std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end());
  }
  static std::string Error(const std::string& text) { return FormatErrorMessage(text); }
};

TEST_F(TransactionRequestTest, InvalidRequestsAreAnsweredWithTheirErrors) {
  struct Case {
    const char* members;
    const char* error;
  } cases[] = {
      {R"("type":"Transaction","operation":3)", "O campo type diferente de transaction"},
      {R"("operation":3)", "Campo type nao encontrado."},
      {R"("type":"transaction","payer_name":"A")", "Campo operation nao encontrado."},
      {R"("type":"transaction","operation":"3a","payer_name":"A")", "'3a' não é um valor inteiro válido"},
      {R"("type":"transaction","operation":3)", "Campo payer_name nao encontrado."},
      {R"("type":"transaction","operation":3,"payer_name":"A","transaction_value":"1,2,3")",
       "'1,2,3' não é um valor monetário válido"},
      // Amounts finer than a cent are refused, never cut to cents.
      {R"("type":"transaction","operation":3,"payer_name":"A","transaction_value":"1.234")",
       "O campo \"transaction_value\" tem mais de duas casas decimais."},
      {R"("type":"transaction","operation":3,"payer_name":"A","transaction_value":"10,505")",
       "O campo \"transaction_value\" tem mais de duas casas decimais."},
      {R"("type":"transaction","operation":3,"payer_name":"A","transaction_value":10.505)",
       "O campo \"transaction_value\" tem mais de duas casas decimais."},
      {R"("type":"cancellation","operation":200,"cancellation_nsu":"1","transaction_date":"2025-11-26",)"
       R"("transaction_value":0.001)",
       "O campo \"transaction_value\" tem mais de duas casas decimais."},
      // Thousands separators are not read: the whole text is refused.
      {R"("type":"transaction","operation":3,"payer_name":"A","transaction_value":"1.234,56")",
       "'1.234,56' não é um valor monetário válido"},
      {R"("type":"cancellation","operation":200,"cancellation_nsu":"  ","transaction_date":"2025-11-26")",
       "O campo \"cancellation_nsu\" não foi preenchido."},
      {R"("type":"cancellation","operation":200,"cancellation_nsu":"12","transaction_date":" ")",
       "O campo \"transaction_date\" não foi preenchido."},
      {R"("type":"cancellation","operation":200,"cancellation_nsu":"12","transaction_date":"2025-11-26 15:48")",
       "O campo \"transaction_date\" não foi preenchido corretamente."},
      {R"("type":"cancellation","operation":200,"cancellation_nsu":"12","transaction_date":"26/11/2025")",
       "O campo \"transaction_date\" não foi preenchido corretamente."},
      {R"("type":"cancellation","operation":200,"cancellation_nsu":"12","transaction_date":"2025-02-30")",
       "O campo \"transaction_date\" não foi preenchido corretamente."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Start(c.members), std::vector<std::string>{Error(c.error)}) << c.members;
    EXPECT_FALSE(Dm().Operation().State().Processando());
    EXPECT_FALSE(Dm().Slot().Running());
  }
}

// An amount outside the range is refused with the amount error before the
// operation starts (here a request that starts ends at the library's
// initialisation with another error), for a payment and a cancellation
// alike; none is brought to a nearby amount.
TEST_F(TransactionRequestTest, AmountsOutsideTheRangeAreRefusedAndStartNothing) {
  const std::string payment = R"("type":"transaction","operation":3,"payer_name":"A","transaction_value":)";
  const std::string cancellation =
      R"("type":"cancellation","operation":200,"cancellation_nsu":"12","transaction_date":"2025-11-26",)"
      R"("transaction_value":)";
  struct Case {
    std::string value;  // as it is in the message
    std::string text;   // as the error names it
  } cases[] = {
      {"1e30", "1000000000000000019884624838656"},          {R"("1e30")", "1e30"},      {"-5", "-5"},
      {R"("-5,00")", "-5,00"},    {"1e12", "1000000000000"}, {R"("1000000000,00")", "1000000000,00"},
      {R"("NaN")", "NaN"},        {R"("nan")", "nan"},        {R"("inf")", "inf"},
      {R"("-Infinity")", "-Infinity"}, {R"("1e400")", "1e400"}, {R"("1e-400")", "1e-400"},
      {"-0.01", "-0,01"},         {R"("0x10")", "0x10"},
  };
  for (const std::string& prefix : {payment, cancellation}) {
    for (const Case& c : cases) {
      const std::vector<std::string> sent = Start(prefix + c.value);
      EXPECT_EQ(sent, std::vector<std::string>{Error("'" + c.text + "' não é um valor monetário válido")})
          << prefix << c.value;
      EXPECT_FALSE(Dm().Operation().State().Processando());
      EXPECT_FALSE(Dm().Slot().Running());
    }
  }
}

// The largest amount is taken whole; max_transaction_value lowers it, and a
// setting that is not an amount or passes the default keeps the default.
TEST_F(TransactionRequestTest, TheLargestAmountFollowsTheSetting) {
  struct Case {
    const char* setting;  // nullptr: absent
    const char* value;
    bool taken;
  } cases[] = {
      {nullptr, R"("999999999,99")", true}, {nullptr, "999999999.991", false},
      {"100,00", R"("100,00")", true},      {"100,00", R"("100,01")", false},
      {"abc", R"("999999999,99")", true},   {"1e30", R"("999999999,99")", true},
      {"1e30", R"("1000000000")", false},   {"-1", R"("1,00")", true},
  };
  for (const Case& c : cases) {
    if (c.setting) Host().iniConfig().WriteString("sitef", "max_transaction_value", c.setting);
    const std::vector<std::string> sent = Start(std::string(R"("type":"transaction","operation":3,"payer_name":"A",)") +
                                                R"("transaction_value":)" + c.value);
    // Taken: without the TEF library it ends at initialisation, with its
    // error and the operation's outcome; refused: the amount error alone.
    ASSERT_EQ(sent.size(), c.taken ? 2u : 1u) << c.value;
    const bool refused = sent[0].find("um valor monet") != std::string::npos ||
                         sent[0].find("casas decimais") != std::string::npos;
    EXPECT_EQ(!refused, c.taken) << (c.setting ? c.setting : "-") << " " << c.value << ": " << sent[0];
  }
  Host().iniConfig().WriteString("sitef", "max_transaction_value", "");
  Start(R"("type":"transaction","operation":3,"payer_name":"A","transaction_value":"999999999,99")");
  EXPECT_EQ(Dm().Operation().Request().amount.Raw(), int64_t{9999999999900});
}

TEST_F(TransactionRequestTest, ConfirmationOutsideAPromptIsIgnored) {
  BeginOperation("antes");
  EXPECT_TRUE(Start(R"("type":"confirmation")").empty());
  EXPECT_EQ(Dm().Operation().Request().payer_name, "antes");
}

TEST_F(TransactionRequestTest, StoresTheContextReadInTheRegionalFormat) {
  struct Case {
    const char* value;
    int64_t raw;
  } cases[] = {{"189.23", 1892300}, {R"("189,23")", 1892300}, {R"("189.23")", 1892300}, {"100", 1000000},
               {R"("1,5")", 15000},   {"0.1", 1000},             {"1234567.89", 12345678900},
               {R"("0,07")", 700}};
  for (const Case& c : cases) {
    // Without the TEF library the request ends at initialisation, after the
    // context has been taken: its error, then the operation's one outcome.
    std::vector<std::string> sent = Start(std::string(R"("type":"transaction","operation":"3","payer_name":"Maria",)") +
                                          R"("sale_id":"77","number_of_installments":3,"transaction_value":)" +
                                          c.value);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find(R"("type":"error")"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find(R"({"type":"result","status":"canceled")"), std::string::npos) << sent[1];
    EXPECT_NE(sent[1].find(R"("category":"library")"), std::string::npos) << sent[1];
    EXPECT_EQ(Dm().Operation().Request().amount.Raw(), c.raw) << c.value;
    EXPECT_EQ(Dm().Operation().Request().payer_name, "Maria");
    EXPECT_EQ(Dm().Operation().LastSale().fVenda_Id, 77);
    EXPECT_EQ(Dm().Operation().Request().installments, 3);
    EXPECT_EQ(Dm().Operation().Request().operation, 3);
    EXPECT_FALSE(Dm().Operation().State().Processando());
  }
}

TEST_F(TransactionRequestTest, ARequestWhileAnOperationRunsGetsNoReplyAndChangesNothing) {
  Start(R"("type":"transaction","operation":3,"payer_name":"M","sale_id":5)");  // fails without the library
  BeginOperation("Primeiro", "555", 10000);
  test::TFakeChannel paying;
  ASSERT_TRUE(Dm().Slot().Begin(&paying));
  EXPECT_TRUE(Start(R"("type":"transaction","operation":3,"payer_name":"Segundo","sale_id":9,"transaction_value":7)")
                  .empty());
  EXPECT_TRUE(Start(R"("type":"reprint","operation":113)").empty());
  EXPECT_EQ(Dm().Operation().Request().payer_name, "Primeiro");
  EXPECT_EQ(Dm().Operation().Request().cancellation_nsu, "555");
  EXPECT_EQ(Dm().Operation().Request().amount.Raw(), 10000);
  EXPECT_EQ(Dm().Operation().LastSale().fVenda_Id, 5);
  EXPECT_TRUE(Dm().Operation().State().Processando());
  Dm().Slot().End(&paying);
}

// What a request does not name it carries over from its own session's
// earlier requests, never from another session's.
TEST_F(TransactionRequestTest, AReprintAndACancellationCarryOverFromTheirSession) {
  auto a = std::make_shared<TSession>(&channel_, "A", 1e6, TSaleContext{5, 20, "https://a.example/"});
  auto b = std::make_shared<TSession>(&channel_, "B", 1e6, TSaleContext{6, 21, "https://b.example/"});
  auto start = [&](const std::shared_ptr<TSession>& s, const std::string& members) {
    StartTransaction(Dm().Context(), Request(R"({"route":"/transaction","session_uuid":"X",)" + members + "}", s));
  };
  // Each fails without the library, after its operation began.
  start(a, R"("type":"transaction","operation":3,"payer_name":"Maria","transaction_value":"1,00","number_of_installments":2)");
  start(b, R"("type":"transaction","operation":3,"payer_name":"Outro","transaction_value":"7,00")");
  start(a, R"("type":"reprint","operation":113,"sale_id":9,"transaction_value":7)");
  EXPECT_EQ(Dm().Operation().Request().amount.Raw(), 10000);
  EXPECT_EQ(Dm().Operation().Request().installments, 2);
  EXPECT_EQ(Dm().Operation().LastSale().fVenda_Id, 5) << "a reprint names no sale";
  EXPECT_EQ(Dm().Operation().Request().payer_name, "Maria");
  EXPECT_EQ(Dm().Operation().Request().operation, 113);
  start(a, R"("type":"cancellation","operation":200,"cancellation_nsu":"1","transaction_date":"2026-12-14","transaction_value":"3,00")");
  EXPECT_EQ(Dm().Operation().Request().payer_name, "Maria") << "the payer of the session's last payment";
  auto c = std::make_shared<TSession>(&channel_, "C", 1e6, TSaleContext{7, 22, "https://c.example/"});
  start(c, R"("type":"reprint","operation":113)");
  EXPECT_EQ(Dm().Operation().Request().payer_name, "") << "a new session carries nothing over";
  EXPECT_EQ(Dm().Operation().Request().amount.Raw(), 0);
}

// The operation takes the sale context of the session that asked for it;
// a request's "sale_id" replaces that session's sale id, and only its.
TEST_F(TransactionRequestTest, TheOperationWorksForTheSaleOfItsSession) {
  auto session_a = std::make_shared<TSession>(&channel_, "A", 1e6, TSaleContext{10, 20, "https://a.example/"});
  auto session_b = std::make_shared<TSession>(&channel_, "B", 1e6, TSaleContext{11, 21, "https://b.example/"});
  TSession& a = *session_a;
  TSession& b = *session_b;
  auto start = [&](TSession& s, const std::string& members) {
    StartTransaction(Dm().Context(), Request(R"({"route":"/transaction","session_uuid":"X",)" + members + "}",
                                  &s == &a ? session_a : session_b));
  };
  start(a, R"("type":"transaction","operation":3,"payer_name":"M","transaction_value":"1,00")");
  EXPECT_EQ(Dm().Operation().LastSale().fVenda_Id, 10);
  EXPECT_EQ(Dm().Operation().LastSale().fEmpresa_Id, 20);
  EXPECT_EQ(Dm().Operation().LastSale().fCallbackURL, "https://a.example/");
  start(b, R"("type":"transaction","operation":3,"payer_name":"M","sale_id":99)");
  EXPECT_EQ(Dm().Operation().LastSale().fVenda_Id, 99);
  EXPECT_EQ(Dm().Operation().LastSale().fEmpresa_Id, 21);
  EXPECT_EQ(Dm().Operation().LastSale().fCallbackURL, "https://b.example/");
  EXPECT_EQ(b.SaleContext().fVenda_Id, 99) << "kept for the session's later payments";
  EXPECT_EQ(a.SaleContext().fVenda_Id, 10) << "the other session keeps its sale";
  start(a, R"("type":"reprint","operation":113,"sale_id":7)");
  EXPECT_EQ(Dm().Operation().LastSale().fVenda_Id, 10) << "a reprint names no sale";
  EXPECT_EQ(a.SaleContext().fVenda_Id, 10);
}

}  // namespace
}  // namespace lumora::test
