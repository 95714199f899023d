// Reading a "/transaction" request: the kinds of the table, the members each
// reads and keeps typed, the amount read exactly from its text, the date of
// a cancellation. (Through the route, with its replies, in
// tests/dispatch/transaction_test.cpp.)
#include <gtest/gtest.h>

#include <stdexcept>

#include "journal/journal.h"
#include "payment/payment_request.h"
#include "platform/settings.h"
#include "support/test_support.h"

namespace lumora::test {
namespace {

TEST(ConvertTransactionDate, RearrangesDateAndTimeOrSignalsTheFault) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2025-11-26", "26/11/2025"},
      {"2025-11-26 15:48:41", "26/11/2025 15:48:41"},
      {"2025-11-26 15:48:41.500", "26/11/2025 15:48:41"},
      {"2025-11-26 15:48:41 extra", "26/11/2025 15:48:41"},
      {"2025x11y26", "26/11/2025"},  // the separators are not looked at
      {"2025-11-26 15:48", "26/11/2025 Formato de hora inválido"},
      {"26/11/2025", "25//2/26/1"},
      {"2025-1-26", "Formato de data inválido"},
      {"", "Formato inválido"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertTransactionDate(c.in), c.out) << c.in;
}

// The amount's text, read exactly: what is taken (in ten-thousandths) and
// what is refused, with which text. Finer than a cent is refused at any
// size, never brought to a nearby amount.
TEST(AmountOf, ReadsTheTextExactly) {
  constexpr int64_t kMax = 9999999999900;  // 999999999,99
  const std::string not_amount = "não é um valor monetário válido";
  const std::string decimals = "mais de duas casas decimais";
  struct Case {
    const char* text;
    int64_t raw;         // when taken
    std::string error;   // part of the refusal's text, "" when taken
  } cases[] = {
      {"189,23", 1892300, ""},       {"189.23", 1892300, ""},      {" 0,07 ", 700, ""},
      {"100", 1000000, ""},          {"1,5", 15000, ""},           {"+2", 20000, ""},
      {".5", 5000, ""},              {"5.", 50000, ""},            {"1E2", 1000000, ""},
      {"1,5e-1", 1500, ""},          {"-0", 0, ""},                {"0e500", 0, ""},
      {"999999999,99", kMax, ""},    {"1234567,89", 12345678900, ""},
      {"1.234", 0, decimals},        {"10,505", 0, decimals},      {"0,001", 0, decimals},
      {"1E-5", 0, decimals},         {"1e-300", 0, decimals},
      // Sub-cent amounts this large passed the check made in floating point.
      {"99999999,991", 0, decimals}, {"100,00004", 0, decimals},
      {"999999999,991", 0, not_amount},  {"1000000000", 0, not_amount}, {"1e30", 0, not_amount},
      {"-5,00", 0, not_amount},      {"-0,01", 0, not_amount},     {"1.234,56", 0, not_amount},
      {"1,2,3", 0, not_amount},      {"", 0, not_amount},          {"e5", 0, not_amount},
      {"1e", 0, not_amount},         {"1e+", 0, not_amount},       {".", 0, not_amount},
      {"NaN", 0, not_amount},        {"inf", 0, not_amount},       {"0x10", 0, not_amount},
      {"1e400", 0, not_amount},      {"1e-400", 0, not_amount},    {"1e99999999999999999999", 0, not_amount},
      {"--1", 0, not_amount},        {"1 2", 0, not_amount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error.empty()) {
      EXPECT_EQ(AmountOf(c.text, kMax), c.raw);
      continue;
    }
    try {
      AmountOf(c.text, kMax);
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      if (c.error == not_amount) {
        EXPECT_EQ(e.what(), "'" + std::string(c.text) + "' " + not_amount);
      }
    }
  }
  // At the top of the range, exactly.
  EXPECT_EQ(AmountOf("922337203685477,58", INT64_MAX), 9223372036854775800);
  EXPECT_THROW(AmountOf("922337203685477,59", INT64_MAX), std::runtime_error);
}

TEST(ReadPaymentRequest, EachKindReadsItsOwnMembers) {
  const std::string all =
      R"("operation":"3","payer_name":"Ana","cancellation_nsu":"555","transaction_date":"2025-11-26 10:00:00",)"
      R"("sale_id":"77","transaction_value":"12,50","number_of_installments":"2","request_id":"r-1"})";
  struct Case {
    const char* type;
    TOperationKind kind;
    const char* payer;
    const char* nsu;
    bool sale;
    int64_t amount;
    int32_t installments;
  } cases[] = {
      {"transaction", TOperationKind::Payment, "Ana", "", true, 125000, 2},
      {"cancellation", TOperationKind::Cancellation, "", "555", true, 125000, 2},
      {"reprint", TOperationKind::Reprint, "", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::optional<TPaymentRequest> r =
        ReadPaymentRequest(*ParseJsonObject(std::string(R"({"type":")") + c.type + "\"," + all), INT64_MAX);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_STREQ(r->Row().type, c.type);
    EXPECT_EQ(r->operation, 3);
    EXPECT_EQ(r->payer_name, c.payer);
    EXPECT_EQ(r->cancellation_nsu, c.nsu);
    EXPECT_EQ(r->cancellation_date != 0, *c.nsu != '\0');
    EXPECT_EQ(r->sale_id.has_value(), c.sale);
    EXPECT_EQ(r->amount.Raw(), c.amount);
    EXPECT_EQ(r->installments, c.installments);
    EXPECT_EQ(r->request_id, "r-1");
  }
  // The function code is the front end's, whatever it is.
  EXPECT_EQ(ReadPaymentRequest(*ParseJsonObject(R"({"type":"reprint","operation":-7})"), 0)->operation, -7);
  EXPECT_FALSE(ReadPaymentRequest(*ParseJsonObject(R"({"type":"confirmation"})"), 0)) << "asks for nothing";
}

// Each refusal names what is wrong; the first member that does not read
// is the one named.
TEST(ReadPaymentRequest, RefusalsNameTheirMember) {
  struct Case {
    const char* request;
    const char* error;
  } cases[] = {
      {R"({"type":"Transaction","operation":3})", kErrTransactionType},
      {R"({"type":"transaction","operation":3,"payer_name":")" "12345678901234567890123456789012345678901234567890"
       "12345678901234567890123456789012345678901234567890" R"(x"})",
       "O campo \"payer_name\" passa de 100 caracteres."},
      {R"({"type":"transaction","operation":"3","payer_name":"A","transaction_value":"1e-400","request_id":"a b"})",
       kBadRequestIdText},
      {R"({"type":"cancellation","operation":200,"cancellation_nsu":"1","transaction_date":"2025-02-30"})",
       kErrBadTransactionDate},
      {R"({"type":"cancellation","operation":200,"cancellation_nsu":"123456789012345678901","transaction_date":"x"})",
       "O campo \"cancellation_nsu\" passa de 20 caracteres."},
      {R"({"type":"transaction","operation":3,"payer_name":"A","transaction_value":"100,01"})",
       "'100,01' não é um valor monetário válido"},
  };
  for (const Case& c : cases) {
    try {
      ReadPaymentRequest(*ParseJsonObject(c.request), 1000000);
      ADD_FAILURE() << "read: " << c.request;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.request;
    }
  }
}

TEST(MaxTransactionValue, TheSettingLowersTheLargestAmountOnly) {
  TempDir dir;
  TIniFile ini(dir.path() + "test.ini");
  struct Case {
    const char* setting;
    int64_t max;
  } cases[] = {{"", 9999999999900}, {"100,00", 1000000}, {"abc", 9999999999900}, {"1e30", 9999999999900},
               {"-1", 9999999999900}, {"0,001", 9999999999900}};
  for (const Case& c : cases) {
    ini.WriteString("sitef", "max_transaction_value", c.setting);
    EXPECT_EQ(MaxTransactionValue(ini), c.max) << c.setting;
  }
}

}  // namespace
}  // namespace lumora::test
