// PIX with its QR code, cancellation of an earlier payment, reprints and the
// administrative menu, each against the journal of earlier functions.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace lumora::test {
namespace {

// CRC-16/CCITT-FALSE, written here again to check the library's payload.
std::string Crc16(const std::string& data) {
  // Starts at 0xFFFF and shifts in each byte from the top bit with polynomial 0x1021, with no
  // final XOR. The result is printed as four uppercase hex digits, and the test checks it against
  // a fixed value first.
  unsigned crc = 0xFFFF;
  for (unsigned char c : data) {
    crc ^= static_cast<unsigned>(c) << 8;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
  }
  char out[5];
  std::snprintf(out, sizeof out, "%04X", crc);
  return out;
}

// DDMMYYYY of a YYYYMMDDHHNNSS time stamp.
std::string DateOf(const std::string& ts) { return ts.substr(6, 2) + ts.substr(4, 2) + ts.substr(0, 4); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// SetUp configures before every test, and home_ is declared before sim_ so the folder exists when
// the library loads.
class SimTransactions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sim_.ConfigureOk(), 0); }

  // An approved and confirmed payment.
  FunctionRun Pay(int32_t function, const std::string& amount, const std::string& document,
                  Answers answers = Answers().Menu("1")) {
    // Expects approval, then confirms with Finaliza(1) so the payment is not left pending. By
    // default the answers pick "1" at the single menu.
    FunctionRun run = RunFunction(sim_, {function, amount, document}, answers);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(sim_.Finaliza(1, document.c_str(), "", "", ""), 0);
    return run;
  }

  FunctionRun Cancel(const std::string& document, const std::string& nsu, const std::string& date,
                     const std::string& amount) {
    // Runs function 200, answering field 516 with the NSU, 515 with the DDMMYYYY date and 146 with
    // the amount. The amount is also passed as the start amount.
    return RunFunction(sim_, {200, amount, document},
                       Answers().Field(516, nsu).Field(515, date).Field(146, amount));
  }

  SimHome home_;
  LoadedSim sim_;
};

TEST_F(SimTransactions, PixHandsOverTheQrCodeAndIsPaidAfterPolls) {
  ASSERT_EQ(Crc16("123456789"), "29B1");
  const FunctionRun run = RunFunction(sim_, {300, "25,00", "3001", "{DevolveStringQRCode=1}"}, Answers());
  ASSERT_EQ(run.result, 0);
  ASSERT_EQ(run.Count(50), 1);
  // The payload is the command 50 carrying field 584, and there must be exactly one command 50.
  const int qr = run.IndexOf(50, 584);
  ASSERT_GE(qr, 0);
  const std::string payload = run.commands[static_cast<size_t>(qr)].text;
  EXPECT_EQ(payload.substr(0, 6), "000201");
  EXPECT_TRUE(Contains(payload, "0014br.gov.bcb.pix"));
  EXPECT_TRUE(Contains(payload, "540525.00"));
  EXPECT_TRUE(Contains(payload, "5802BR"));
  ASSERT_GT(payload.size(), 8u);
  // The payload ends with "6304" and four check digits. The CRC covers everything before those
  // four digits, including "6304".
  EXPECT_EQ(payload.substr(payload.size() - 8, 4), "6304");
  EXPECT_EQ(payload.substr(payload.size() - 4), Crc16(payload.substr(0, payload.size() - 4)));
  // The payment waits for the customer after the code: the PIX polls of the settings.
  int polls_after = 0;
  // Counts command 23 from the QR command to the end, which should equal PixPolls in the fast
  // settings.
  for (size_t i = static_cast<size_t>(qr); i < run.commands.size(); ++i) polls_after += run.commands[i].command == 23;
  EXPECT_EQ(polls_after, 3);

  EXPECT_EQ(run.Field(100), "0500");
  EXPECT_EQ(run.Field(102), "Pix");
  EXPECT_EQ(run.Field(156), "PIX");
  EXPECT_FALSE(run.Has(0, 2021));
  EXPECT_TRUE(Contains(run.Field(121), "R$ 25,00"));
  // Nothing finalized this payment, so it is still pending.
  EXPECT_EQ(sim_.Pendentes("", ""), 1);
}

TEST_F(SimTransactions, PixWithoutTheRestrictionShowsTheCodeOnThePinPad) {
  // Without DevolveStringQRCode no command 50 is sent, and a single command-2 message is shown
  // instead.
  const FunctionRun run = RunFunction(sim_, {300, "25,00", "3101", "[10];"}, Answers());
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.Count(50), 0);
  EXPECT_EQ(run.Texts(2), std::vector<std::string>{"Leia o QR Code no PIN pad"});

  // Cancelled while the customer has not paid yet.
  int polls = 0;
  const FunctionRun stopped = RunFunction(sim_, {300, "25,00", "3102"}, [&](const Emitted& c) -> Reply {
    // Cancelling on the third poll ends the function with -6 and leaves nothing pending.
    return c.command == 23 && ++polls == 3 ? Reply{"", -1} : Reply{"", 0};
  });
  EXPECT_EQ(stopped.result, -6);
  EXPECT_EQ(sim_.Pendentes("", ""), 0);

  // Declined and failing amounts apply to PIX as well.
  EXPECT_EQ(RunFunction(sim_, {300, "25,51", "3103"}, Answers()).result, 51);
  EXPECT_EQ(RunFunction(sim_, {300, "25,54", "3104"}, Answers()).result, -5);
}

TEST_F(SimTransactions, PixFunctionCodeComesFromTheSettings) {
  // The fast defaults stay and PixFunction is added. Once configured again, 77 runs a PIX payment
  // and 300 is refused with -3.
  home_.WriteSettings("[Simulator]\nPixFunction=77\n");
  ASSERT_EQ(sim_.ConfigureOk(), 0);
  EXPECT_EQ(RunFunction(sim_, {77, "5,00", "3201"}, Answers()).result, 0);
  EXPECT_EQ(sim_.Inicia(300, "5,00", "3202", "", "", "", ""), -3);
}

TEST_F(SimTransactions, CancellationOfAPaymentByNsuDateAndAmount) {
  const FunctionRun pay = Pay(2, "10,50", "4001");
  // DateOf turns the stamp in field 105 into DDMMYYYY by taking characters 6-7, then 4-5, then
  // 0-3.
  const std::string nsu = pay.Field(133), date = DateOf(pay.Field(105));

  const FunctionRun cancel = Cancel("4002", nsu, date, "10,50");
  ASSERT_EQ(cancel.result, 0);
  // NSU, date and amount are asked in this order, the amount as an amount.
  ASSERT_GE(cancel.commands.size(), 3u);
  // Indices 0, 1 and 2 show that the three prompts are the first three commands.
  EXPECT_EQ(cancel.IndexOf(30, 516), 0);
  EXPECT_EQ(cancel.IndexOf(30, 515), 1);
  EXPECT_EQ(cancel.IndexOf(34, 146), 2);
  EXPECT_EQ(cancel.Field(516), nsu);
  EXPECT_EQ(cancel.Field(515), date);
  EXPECT_EQ(cancel.Field(100), "0100");
  EXPECT_EQ(cancel.Field(101), "CANCELAMENTO DEBITO A VISTA");
  // The cancellation gets its own NSU but carries field 2021 over from the payment.
  EXPECT_NE(cancel.Field(133), nsu);
  EXPECT_EQ(cancel.Field(2021), pay.Field(2021));
  EXPECT_FALSE(cancel.Has(0, 110));
  EXPECT_TRUE(Contains(cancel.Field(121), "CANCELAMENTO"));
  EXPECT_TRUE(Contains(cancel.Field(121), "ORIGINAL: NSU " + nsu));
  EXPECT_EQ(sim_.Pendentes("", "4002"), 1);

  // Undone, the payment can still be cancelled; confirmed, it cannot again.
  ASSERT_EQ(sim_.Finaliza(0, "4002", "", "", ""), 0);
  ASSERT_EQ(Cancel("4003", pay.Field(134), date, "10,50").result, 0);  // the host NSU names it too
  ASSERT_EQ(sim_.Finaliza(1, "4003", "", "", ""), 0);
  const FunctionRun again = Cancel("4004", nsu, date, "10,50");
  // After a cancellation is confirmed, a third attempt returns 12 and its last command-3 message.
  EXPECT_EQ(again.result, 12);
  EXPECT_EQ(again.Texts(3).back(), "Transacao ja cancelada");
}

TEST_F(SimTransactions, CancellationThatDoesNotMatchIsRefused) {
  // Function 3 asks two menus, so two choices are queued.
  const FunctionRun pay = Pay(3, "20,00", "4101", Answers().Menu("1").Menu("1"));
  const std::string nsu = pay.Field(133), date = DateOf(pay.Field(105));
  struct Case {
    std::string nsu, date, amount;
    int32_t result;
  };
  // A wrong NSU or date returns 25, a wrong amount returns 13, and none of these leaves anything
  // pending.
  const Case cases[] = {
      {"999999", date, "20,00", 25},
      {nsu, "01011999", "20,00", 25},
      {nsu, date, "20,01", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nsu + " " + c.date + " " + c.amount);
    EXPECT_EQ(Cancel("4102", c.nsu, c.date, c.amount).result, c.result);
    EXPECT_EQ(sim_.Pendentes("", ""), 0);
  }
  // Badly formed answers are asked again, then the function gives up.
  const FunctionRun bad = RunFunction(sim_, {200, "0,00", "4103"}, Answers().Field(516, "12A").Field(515, "x"));
  EXPECT_EQ(bad.result, -20);
  EXPECT_EQ(bad.Count(30), 3);
}

TEST_F(SimTransactions, PixCancellationIsARefund) {
  // A PIX payment emits no menu, so an empty Answers is enough.
  const FunctionRun pay = Pay(300, "7,00", "4201", Answers());
  const FunctionRun cancel = Cancel("4202", pay.Field(133), DateOf(pay.Field(105)), "7,00");
  ASSERT_EQ(cancel.result, 0);
  EXPECT_EQ(cancel.Field(110), "1");
  EXPECT_EQ(cancel.Field(101), "DEVOLUCAO PIX");
  EXPECT_FALSE(cancel.Has(0, 2021));
  // No card to insert for a PIX refund: only the lookup and host polls.
  EXPECT_EQ(cancel.Count(23), 1 + 2);
}

TEST_F(SimTransactions, ReprintsOfTheLastAndOfAChosenReceipt) {
  // Nothing to reprint yet.
  EXPECT_EQ(RunFunction(sim_, {113, "1,00", "0"}, Answers()).result, 25);
  const FunctionRun first = Pay(2, "10,00", "5001");
  const FunctionRun second = Pay(3, "20,00", "5002", Answers().Menu("1").Menu("1"));
  // An undone payment has nothing to reprint.
  ASSERT_EQ(RunFunction(sim_, {2, "30,00", "5003"}, Answers().Menu("1")).result, 0);
  ASSERT_EQ(sim_.Finaliza(0, "5003", "", "", ""), 0);

  struct Case {
    int32_t function;
    Answers answers;
    const FunctionRun* expected;
  };
  // 113 reprints the last receipt. 112 asks a menu: "1" means the last receipt, while "2" asks
  // field 516 and accepts the host NSU. 114 asks 516 directly. Each run copies its Answers, so
  // every queued menu starts from the first choice.
  const Case cases[] = {
      {113, Answers(), &second},
      {112, Answers().Menu("1"), &second},
      {114, Answers().Field(516, first.Field(133)), &first},
      {112, Answers().Menu("2").Field(516, first.Field(134)), &first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    const FunctionRun run = RunFunction(sim_, {c.function, "1,00", "0"}, c.answers);
    ASSERT_EQ(run.result, 0);
    // Fields 56, 57 and 58 repeat the original's NSU, DDMMYYYY date and amount.
    EXPECT_EQ(run.Field(56), c.expected->Field(133));
    EXPECT_EQ(run.Field(57), DateOf(c.expected->Field(105)));
    EXPECT_EQ(run.Field(58), c.expected == &first ? "10,00" : "20,00");
    EXPECT_TRUE(Contains(run.Field(121), "*** REIMPRESSAO ***"));
    EXPECT_TRUE(Contains(run.Field(121), c.expected->Field(121)));
    EXPECT_TRUE(Contains(run.Field(122), c.expected->Field(122)));
    EXPECT_EQ(sim_.Pendentes("", ""), 0);  // reprints are never pending
  }
  // An NSU that matches no receipt returns 25.
  EXPECT_EQ(RunFunction(sim_, {114, "1,00", "0"}, Answers().Field(516, "777777")).result, 25);
}

TEST_F(SimTransactions, AdministrativeMenu) {
  const FunctionRun pay = Pay(2, "15,00", "6001");
  // Menu "1" runs the communication test, and none of these administrative runs leaves anything
  // pending.
  FunctionRun run = RunFunction(sim_, {110, "0,00", "6002"}, Answers().Menu("1"));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.Texts(21).front(),
            "1:Teste de comunicacao;2:Reimpressao de comprovante;3:Cancelamento de transacao;4:Verificar PIN pad;");
  EXPECT_EQ(run.Texts(3).back(), "Comunicacao com o SiTef OK");
  EXPECT_EQ(sim_.Pendentes("", ""), 0);

  run = RunFunction(sim_, {110, "0,00", "6003"}, Answers().Menu("4"));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.Texts(3).back(), "PIN pad conectado");

  // "2" opens the reprint menu and "1" reprints the last receipt, which is still the payment 6001.
  run = RunFunction(sim_, {110, "0,00", "6004"}, Answers().Menu("2").Menu("1"));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.Field(56), pay.Field(133));
  // Each menu's title is cleared, the administrative one before the reprint's.
  EXPECT_EQ(run.Count(14), 2);
  EXPECT_EQ(run.commands.at(2).command, 14);
  EXPECT_EQ(run.commands.at(3).text, "Reimpressao");

  // "3" runs a full cancellation through the same prompts, leaving document 6005 pending.
  run = RunFunction(sim_, {110, "0,00", "6005"},
                    Answers().Menu("3").Field(516, pay.Field(133)).Field(515, DateOf(pay.Field(105))).Field(146, "15,00"));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.Field(516), pay.Field(133));
  EXPECT_EQ(sim_.Pendentes("", "6005"), 1);

  // An unknown option is refused and asked again.
  int asked = 0;
  run = RunFunction(sim_, {110, "0,00", "6006"}, [&](const Emitted& c) -> Reply {
    // The first answer "9" is refused and the menu is asked again, where "1" then completes the
    // function.
    if (c.command == 21) return {++asked == 1 ? "9" : "1", 0};
    return {"", 0};
  });
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace lumora::test
