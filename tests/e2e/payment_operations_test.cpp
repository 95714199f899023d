// The other TEF operations end to end: PIX with its QR code, the
// cancellation of an earlier payment by NSU and date, and receipt reprints
// (last receipt, receipt by NSU).
#include <gtest/gtest.h>

#include "e2e/payment_fixture.h"
#include "platform/clock.h"
#include "platform/datetime.h"

namespace lumora::test::payment {
namespace {

using OperationsTest = PaymentTest;

TEST_F(OperationsTest, PixShowsItsQrCodeAndIsRegistered) {
  Send(Payment("300", "25,90"));
  Expect({Notice("Gerando QR Code Pix..."), Notice("Gerando QR Code Pix..."), CanCancel(true)});
  // The QR code comes as its own JSON message between the notices, and it must have exactly the
  // keys "type" and "data" in that order. ParseJsonObject gives nothing for text that is not an
  // object, so the ASSERT stops the test before it is dereferenced.
  std::optional<TJson> qrcode = ParseJsonObject(Next());
  ASSERT_TRUE(qrcode);
  EXPECT_EQ(Keys(*qrcode), (std::vector<std::string>{"type", "data"}));
  EXPECT_EQ((*qrcode)["type"], "qrcode");
  const std::string payload = (*qrcode)["data"];
  // rfind at position 0 only checks that the payload begins with this prefix; it does not search
  // the whole string.
  EXPECT_EQ(payload.rfind("000201", 0), 0u) << payload;
  EXPECT_NE(payload.find("br.gov.bcb.pix"), std::string::npos);
  // The request's amount 25,90 must appear in the payload with a dot, inside this searched string.
  EXPECT_NE(payload.find("540525.90"), std::string::npos) << "the amount";
  Expect({Notice("Aguardando o pagamento do Pix"), Notice(""), Notice("Pix recebido"), Notice("Pix recebido"),
          CanCancelClosed()});
  TJson result = NextResult();
  EXPECT_EQ(result["status"], "approved");
  const TJson& e = result["transaction_data"][0];
  std::vector<std::string> pix_keys = kCardEntry;
  // Index 2 of kCardEntry is the card number key; the remaining keys are still compared in their
  // exact order.
  pix_keys.erase(pix_keys.begin() + 2);  // no card number
  EXPECT_EQ(Keys(e), pix_keys);
  EXPECT_EQ(e["operation"], "pix");
  EXPECT_EQ(e["operator"], "PIX");
  EXPECT_EQ(e["payment_method_code"], "0500");
  // The value is a JSON number, so writing it drops the trailing zero: 25,90 becomes "25.9".
  EXPECT_EQ(JsonWrite(e["transaction_value"]), "25.9");
  EXPECT_EQ(Registrations().size(), 1u);
  // Only start and finalize calls are kept. A finalize's field 1 is "1" when the library confirmed
  // the payment, as opposed to "0" when it was undone.
  std::vector<std::string> calls = Record({"start", "finalize"});
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(RecordField(calls[0], 7), "{DevolveStringQRCode=1}") << "QR codes come to the service";
  EXPECT_EQ(RecordField(calls[1], 1), "1");
}

TEST_F(OperationsTest, CancellationOfTheEarlierPaymentByNsuAndDate) {
  // The earlier payment supplies the NSU. Today's date, written as yyyy-mm-dd, goes into the
  // cancellation request.
  TJson payment = ApprovedDebit("50,00");
  const std::string nsu = payment["transaction_data"][0]["nsu_code"];
  const std::string today = FormatDateTime("yyyy-mm-dd", Clock::Get().Now());

  // The members are spliced in as raw JSON text. sale_id is sent as the string "88" and comes back
  // as the number 88.
  Send(Request("cancellation", "200",
               R"("cancellation_nsu":")" + nsu + R"(","transaction_date":")" + today +
                   R"(","transaction_value":"50,00","sale_id":"88")"));
  Expect({Notice("Consultando a transacao..."), Notice("Consultando a transacao..."), CanCancel(true),
          Notice("Insira ou passe o cartao"), Notice("Insira ou passe o cartao"),
          Notice("Aguarde, cancelamento em andamento..."), Notice("Aguarde, cancelamento em andamento..."),
          Notice("Cancelamento aprovado"), Notice("Cancelamento aprovado"), CanCancelClosed()});
  TJson result = NextResult();
  EXPECT_EQ(result["status"], "approved");
  const TJson& e = result["transaction_data"][0];
  std::vector<std::string> keys = kCardEntry;
  keys.erase(keys.begin() + 2);                     // no card number
  // This runs after the erase, so index 3 counts within the shortened list.
  keys.insert(keys.begin() + 3, "canceled_nsu");    // after "operator"
  EXPECT_EQ(Keys(e), keys);
  EXPECT_EQ(e["operation"], "cancellation");
  EXPECT_EQ(e["canceled_nsu"], nsu);
  EXPECT_EQ(e["payer_name"], "Maria Souza") << "the payer of the last payment";
  EXPECT_EQ(e["sale_id"], 88);
  EXPECT_NE(e["nsu_code"], nsu) << "the cancellation has its own NSU";

  // The library was asked for that payment and confirmed the cancellation.
  std::vector<std::string> answers = Record({"answer"});
  std::string all;
  // Each answer's field 2 is followed by "|", so a search for "|x|" matches only a whole answer
  // that comes after another one.
  for (const auto& a : answers) all += RecordField(a, 2) + "|";
  EXPECT_NE(all.find("|" + nsu + "|"), std::string::npos) << all;
  // The request sent the date as yyyy-mm-dd, but the library was answered with ddmmyyyy.
  EXPECT_NE(all.find("|" + FormatDateTime("ddmmyyyy", Clock::Get().Now()) + "|"), std::string::npos) << all;
  EXPECT_NE(all.find("|50,00|"), std::string::npos) << all;
  std::vector<std::string> calls = Record({"start", "finalize"});
  // The four calls are the earlier payment's start and finalize, then the cancellation's start and
  // finalize.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(RecordField(calls[2], 1), "200");
  EXPECT_EQ(RecordField(calls[3], 1), "1");
  // The finalize's field 2 must equal field 3 of the start just before it, which ties the
  // confirmation to this cancellation.
  EXPECT_EQ(RecordField(calls[3], 2), RecordField(calls[2], 3));
  EXPECT_EQ(Registrations().size(), 2u);
}

// NSU 999999 matches no payment. The library refuses it with code 25, and after the confirmation
// is acknowledged the result is canceled with a declined reason.
TEST_F(OperationsTest, CancellationOfAnUnknownPaymentIsRefusedByTheLibrary) {
  Send(Request("cancellation", "200",
               R"("cancellation_nsu":"999999","transaction_date":"2025-11-26 15:48:41","transaction_value":"10,00")"));
  Expect({Notice("Consultando a transacao..."), Notice("Consultando a transacao..."), CanCancel(true),
          Notice("Transacao nao encontrada"), Notice("Transacao nao encontrada"),
          Confirmation("Negada pelo autorizador (25)")});
  Send(ConfirmationAnswer());
  Expect({FailureResult("canceled", Reason("declined", 25, "Transacao nao encontrada"))});
}

TEST_F(OperationsTest, ReprintsOfTheLastReceiptAndByNsu) {
  TJson payment = ApprovedDebit();
  const TJson& paid = payment["transaction_data"][0];

  // Operation 113 reprints the last receipt without asking for any field.
  Send(Request("reprint", "113"));
  Expect({Notice("Buscando o comprovante..."), Notice("Buscando o comprovante..."), Notice("Reimpressao concluida"),
          Notice("Reimpressao concluida")});
  TJson last = NextResult();
  EXPECT_EQ(last["status"], "approved");
  ASSERT_EQ(last["transaction_data"].size(), 1u);
  const TJson& e = last["transaction_data"][0];
  EXPECT_EQ(Keys(e), (std::vector<std::string>{"sale_id", "operation", "receipt", "payment_id", "company_id"}));
  EXPECT_EQ(e["operation"], "reprint");
  ASSERT_EQ(e["receipt"].size(), 2u);
  EXPECT_EQ(Trim(e["receipt"][0]["data"][0].get<std::string>()), "*** REIMPRESSAO ***");
  // After the marker line, the reprint's first receipt holds every line of the paid receipt's
  // first receipt.
  EXPECT_EQ(std::vector<TJson>(e["receipt"][0]["data"].begin() + 1, e["receipt"][0]["data"].end()),
            std::vector<TJson>(paid["receipt"][0]["data"].begin(), paid["receipt"][0]["data"].end()));

  // Operation 114 collects an NSU. Given the earlier payment's NSU, it must produce the same
  // receipts as the last-receipt reprint.
  Send(Request("reprint", "114"));
  Expect({Collect("Forneca o NSU do comprovante", 1, 12, 516)});
  Send(FieldAnswer(paid["nsu_code"]));
  Expect({Notice("Buscando o comprovante..."), Notice("Buscando o comprovante..."), Notice("Reimpressao concluida"),
          Notice("Reimpressao concluida")});
  TJson by_nsu = NextResult();
  EXPECT_EQ(Keys(by_nsu["transaction_data"][0]),
            (std::vector<std::string>{"sale_id", "operation", "receipt", "payment_id", "company_id"}));
  EXPECT_EQ(by_nsu["transaction_data"][0]["receipt"], e["receipt"]);

  // Reprints are registered too, and never finalised in the library.
  EXPECT_EQ(Registrations().size(), 3u);
  std::vector<std::string> calls = Record({"start", "finalize"});
  // The four calls are the payment's start and finalize plus one start per reprint. The reprint
  // start carries "1,00" although the request gave no amount.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(RecordField(calls[2], 1), "113");
  EXPECT_EQ(RecordField(calls[2], 2), "1,00");
  EXPECT_EQ(RecordField(calls[3], 1), "114");
}

}  // namespace
}  // namespace lumora::test::payment
