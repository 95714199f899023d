// Card payments through the command loop: debit, credit with its menus,
// the customer's choice, the test authoriser's outcomes and the
// continuation codes.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "sim_fixture.h"

namespace lumora::test {
namespace {

// The current date as yyyymmdd from the shared Clock. It matches the first eight digits of field
// 105 and the date form that Pendentes accepts.
std::string Today() { return FormatDateTime("yyyymmdd", Clock::Get().Now()); }

// An expiry (MMAA) two years ahead.
std::string FutureExpiry() {
  // Month is always 12 and year is two digits. For example, in 2025 it gives "1227", and in 2098
  // (2100 % 100 = 0) it gives "1200" through the zero padding.
  const DateParts now = DecodeDateTime(Clock::Get().Now());
  const int year = (now.year + 2) % 100;
  return std::string("12") + (year < 10 ? "0" : "") + std::to_string(year);
}

// True only when s has exactly size characters, all ASCII digits. An empty s with size 0 is also
// true.
bool AllDigitsOf(const std::string& s, size_t size) {
  return s.size() == size && s.find_first_not_of("0123456789") == std::string::npos;
}

// Each test gets a fresh home and a fresh library, configured in SetUp. home_ is declared first,
// so it is built before the library loads and destroyed after it.
class SimPayment : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sim_.ConfigureOk(), 0); }
  SimHome home_;
  LoadedSim sim_;
};

TEST_F(SimPayment, DebitApprovedWithResultFieldsAndPending) {
  // Function 2 gives a debit here (modality 0100). The amount uses a decimal comma, and menu
  // answer "1" picks Magnetico/Chip.
  const FunctionRun run = RunFunction(sim_, {2, "10,50", "1001"}, Answers().Menu("1"));
  ASSERT_EQ(run.start, 10000);
  ASSERT_EQ(run.result, 0);

  // Entry-mode menu under a title, the title cleared after the answer.
  ASSERT_GE(run.commands.size(), 3u);
  // Command 4 shows a title, 21 shows the menu, and 14 clears the title after the answer.
  EXPECT_EQ(run.commands[0].command, 4);
  EXPECT_EQ(run.commands[1].command, 21);
  EXPECT_EQ(run.commands[1].text, "1:Magnetico/Chip;2:Digitado;");
  EXPECT_EQ(run.commands[2].command, 14);
  // Card (2), PIN (1) and host (2) polls of the test settings.
  EXPECT_EQ(run.Count(23), 5);
  const auto messages = run.Texts(3);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Insira ou passe o cartao"), messages.end());
  EXPECT_EQ(run.Texts(2), std::vector<std::string>{"Digite a senha no PIN pad"});
  EXPECT_EQ(messages.back(), "Transacao aprovada");

  EXPECT_EQ(run.Field(100), "0100");
  EXPECT_EQ(run.Field(101), "DEBITO A VISTA");
  EXPECT_EQ(run.Field(102), "Cartao de Debito");
  EXPECT_TRUE(AllDigitsOf(run.Field(105), 14));
  EXPECT_EQ(run.Field(105).substr(0, 8), Today());
  EXPECT_NE(run.Field(121).find("VIA CLIENTE"), std::string::npos);
  EXPECT_NE(run.Field(121).find("R$ 10,50"), std::string::npos);
  EXPECT_NE(run.Field(121).find('\n'), std::string::npos);
  EXPECT_NE(run.Field(122).find("VIA ESTABELECIMENTO"), std::string::npos);
  EXPECT_NE(run.Field(122).find(run.Field(133)), std::string::npos);
  EXPECT_FALSE(run.Field(131).empty());
  EXPECT_EQ(run.Field(132), "00002");
  EXPECT_TRUE(AllDigitsOf(run.Field(133), 6));
  EXPECT_TRUE(AllDigitsOf(run.Field(134), 9));
  EXPECT_TRUE(AllDigitsOf(run.Field(135), 6));
  EXPECT_EQ(run.Field(156), "MASTERCARD");
  EXPECT_EQ(run.Field(157), "000001234567890");
  // The card number comes back masked, with only the first six and last four digits shown.
  EXPECT_EQ(run.Field(2021), "550209******1234");
  EXPECT_EQ(run.Field(800).size(), 16u);
  EXPECT_FALSE(run.Has(0, 141));

  EXPECT_EQ(sim_.Pendentes("", ""), 1);
  // Pendentes filters by date and document. A document or date without a pending transaction gives
  // 0, while a date not in yyyymmdd form gives -20.
  EXPECT_EQ(sim_.Pendentes(Today().c_str(), "1001"), 1);
  EXPECT_EQ(sim_.Pendentes(Today().c_str(), "1002"), 0);
  EXPECT_EQ(sim_.Pendentes("19990101", ""), 0);
  EXPECT_EQ(sim_.Pendentes("2025-1-1", ""), -20);
  // Confirming document 1001 leaves nothing pending.
  EXPECT_EQ(sim_.Finaliza(1, "1001", Today().c_str(), "120000", ""), 0);
  EXPECT_EQ(sim_.Pendentes("", ""), 0);
}

struct CreditCase {
  std::vector<std::string> menus;  // after the entry-mode menu
  std::string instalments;         // "" when not asked
  std::string modality;
  std::vector<std::string> amounts;  // field 142, in order
};

TEST_F(SimPayment, CreditAtOnceOrInInstalments) {
  // Function 3 is credit. At the payment-type menu, "1" means at once (0200). "2" followed by "1"
  // means instalments by the store (0202), and "2" followed by "2" means by the administrator
  // (0203). Splitting 100,00 into 3 gives the leftover cent to the first instalment: 33,34 + 33,33
  // + 33,33.
  const CreditCase cases[] = {
      {{"1"}, "", "0200", {}},
      {{"2", "1"}, "3", "0202", {"33,34", "33,33", "33,33"}},
      {{"2", "2"}, "4", "0203", {"25,00", "25,00", "25,00", "25,00"}},
  };
  int doc = 1100;
  for (const CreditCase& c : cases) {
    SCOPED_TRACE(c.modality);
    Answers answers;
    // The first answer always picks entry mode 1, then each case's menus follow in order.
    answers.Menu("1");
    for (const auto& m : c.menus) answers.Menu(m);
    if (!c.instalments.empty()) answers.Field(505, c.instalments);
    const FunctionRun run = RunFunction(sim_, {3, "100,00", std::to_string(++doc)}, answers);
    ASSERT_EQ(run.result, 0);
    const auto menus = run.Texts(21);
    ASSERT_GE(menus.size(), 2u);
    EXPECT_EQ(menus[1], "1:A Vista;2:Parcelado;");
    if (menus.size() > 2) {
      EXPECT_EQ(menus[2], "1:Parcelado pelo Estabelecimento;2:Parcelado pela Administradora;");
    }
    EXPECT_EQ(run.Field(100), c.modality);
    EXPECT_EQ(run.Field(102), "Cartao de Credito");
    EXPECT_EQ(run.Fields(142), c.amounts);
    const auto dates = run.Fields(141);
    ASSERT_EQ(dates.size(), c.amounts.size());
    const TDateTime now = Clock::Get().Now();
    for (size_t i = 0; i < dates.size(); ++i) {
      // Instalment i falls due 30*(i+1) days after now, so three instalments fall at 30, 60 and 90
      // days. At once gets no dates.
      EXPECT_EQ(dates[i], FormatDateTime("ddmmyyyy", now + 30.0 * static_cast<double>(i + 1)));
    }
    if (!c.instalments.empty()) {
      // The instalment-count prompt is found by command 30 and field 505, and it must announce
      // minimum 1 and maximum 2.
      const int field = run.IndexOf(30, 505);
      ASSERT_GE(field, 0);
      EXPECT_EQ(run.commands[static_cast<size_t>(field)].minimum, 1);
      EXPECT_EQ(run.commands[static_cast<size_t>(field)].maximum, 2);
    }
    // Each approval is confirmed, so the next case's start has no pending transaction to undo.
    ASSERT_EQ(sim_.Finaliza(1, std::to_string(doc).c_str(), "", "", ""), 0);
  }
}

TEST_F(SimPayment, RefusedAnswersAreAskedAgainThreeTimesAtMost) {
  // Two refused instalment counts, then a valid one.
  std::vector<std::string> replies = {"1", "13", "2"};
  size_t next = 0;
  Answers menus;
  menus.Menu("1").Menu("2").Menu("1");
  // Instalment prompts take replies in order, and everything else falls through to the queued menu
  // answers. replies.at throws if the prompt were asked a fourth time.
  FunctionRun run = RunFunction(sim_, {3, "50,00", "1201"}, [&](const Emitted& c) -> Reply {
    if (c.command == 30 && c.field == 505) return {replies.at(next++), 0};
    return menus(c);
  });
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(run.Fields(142).size(), 2u);
  const auto messages = run.Texts(3);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Numero de parcelas invalido"), 2);

  // Three refusals end the function.
  Answers bad;
  bad.Menu("1").Menu("2").Menu("1").Field(505, "99");
  run = RunFunction(sim_, {3, "50,00", "1202"}, bad);
  // The third refusal ends the function with -20. The prompt was shown exactly three times, and
  // nothing is left pending.
  EXPECT_EQ(run.result, -20);
  EXPECT_EQ(run.Count(30), 3);
  EXPECT_EQ(sim_.Pendentes("", ""), 0);
}

TEST_F(SimPayment, MissingAmountIsAskedFor) {
  Answers answers;
  answers.Field(146, "12,50").Menu("1");
  // An empty amount makes the very first command a 34 asking for field 146. The answered 12,50
  // then appears on the receipt.
  const FunctionRun run = RunFunction(sim_, {2, "", "1301"}, answers);
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.commands[0].command, 34);
  EXPECT_EQ(run.commands[0].field, 146);
  EXPECT_NE(run.Field(121).find("R$ 12,50"), std::string::npos);
}

struct OutcomeCase {
  const char* amount;
  const char* card;    // typed card number
  const char* expiry;  // nullptr: two years ahead
  int32_t result;
  int polls;           // host polls; -1: not checked
  const char* message; // last operator message, nullptr: not checked
};

TEST_F(SimPayment, TestAuthoriserOutcomesByAmountAndCard) {
  // The cents of the amount pick the outcome: ,51 gives 51, ,52 gives 5, ,53 gives -43, ,54 gives
  // -5 after one poll, and ,55 approves after 12 polls. Cards ending 0051 to 0055 map to the same
  // outcomes, and the card's rule wins over the amount. The past expiry 0120 gives 54.
  const OutcomeCase cases[] = {
      {"10,00", "4000000000001234", nullptr, 0, 2, "Transacao aprovada"},
      {"10,51", "4000000000001234", nullptr, 51, 2, "Transacao negada: SALDO INSUFICIENTE"},
      {"10,52", "4000000000001234", nullptr, 5, 2, "Transacao negada: TRANSACAO NAO AUTORIZADA"},
      {"10,53", "4000000000001234", nullptr, -43, 2, "FALHA NA COMUNICACAO COM A OPERADORA"},
      {"10,54", "4000000000001234", nullptr, -5, 1, nullptr},
      {"10,55", "4000000000001234", nullptr, 0, 12, "Transacao aprovada"},
      {"10,00", "4000000000000051", nullptr, 51, 2, nullptr},
      {"10,00", "4000000000000052", nullptr, 5, 2, nullptr},
      {"10,00", "4000000000000053", nullptr, -43, 2, nullptr},
      {"10,00", "4000000000000054", nullptr, -5, 1, nullptr},
      {"10,00", "4000000000000055", nullptr, 0, 12, nullptr},
      {"10,51", "4000000000000055", nullptr, 0, 12, nullptr},  // the card's rule wins
      {"10,00", "4000000000001234", "0120", 54, 2, "Transacao negada: CARTAO VENCIDO"},
  };
  int doc = 1400;
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(std::string(c.amount) + " " + c.card);
    Answers answers;
    // Menu "2" chooses typed entry, and the fields then ask for card number 512, expiry 513 and
    // security code 514.
    answers.Menu("2").Field(512, c.card).Field(513, c.expiry ? c.expiry : FutureExpiry()).Field(514, "123");
    const FunctionRun run = RunFunction(sim_, {2, c.amount, std::to_string(++doc)}, answers);
    EXPECT_EQ(run.result, c.result);
    // A typed card needs no PIN: every poll is a host poll.
    if (c.polls >= 0) {
      EXPECT_EQ(run.Count(23), c.polls);
    }
    if (c.message) {
      EXPECT_EQ(run.Texts(3).back(), c.message);
    }
    // Only approvals carry field 133 and leave a pending transaction. That transaction is
    // confirmed so the next case starts with none.
    EXPECT_EQ(run.Has(0, 133), c.result == 0);
    if (c.result == -5) {
      EXPECT_EQ(run.Texts(22), std::vector<std::string>{"Sem conexao SiTef"});
    }
    EXPECT_EQ(sim_.Pendentes("", ""), c.result == 0 ? 1 : 0);
    if (c.result == 0) {
      EXPECT_EQ(sim_.Finaliza(1, std::to_string(doc).c_str(), "", "", ""), 0);
    }
  }
}

TEST_F(SimPayment, RulesFromTheSettingsFileAndHostOffline) {
  // Rules from the file: Cents51=approve overrides the built-in decline for ,51, Cents10 declines
  // with code 14 and its text, and CardEnding99 fails with -7. They take effect only after the
  // reconfiguration below.
  home_.WriteSettings("[Authoriser]\nCents51=approve\nCents10=decline 14 CARTAO INVALIDO\nCardEnding99=fail -7\n");
  ASSERT_EQ(sim_.ConfigureOk(), 0);
  EXPECT_EQ(RunFunction(sim_, {2, "1,51", "1501"}, Answers().Menu("1")).result, 0);
  const FunctionRun declined = RunFunction(sim_, {2, "1,10", "1502"}, Answers().Menu("1"));
  EXPECT_EQ(declined.result, 14);
  EXPECT_EQ(declined.Texts(3).back(), "Transacao negada: CARTAO INVALIDO");
  Answers typed;
  typed.Menu("2").Field(512, "4111111111111199").Field(513, FutureExpiry()).Field(514, "123");
  EXPECT_EQ(RunFunction(sim_, {2, "1,00", "1503"}, typed).result, -7);

  // With the host offline, a plain 1,00 debit that would otherwise be approved gets -5.
  home_.WriteSettings("[Simulator]\nHostOnline=0\n");
  ASSERT_EQ(sim_.ConfigureOk(), 0);
  EXPECT_EQ(RunFunction(sim_, {2, "1,00", "1504"}, Answers().Menu("1")).result, -5);
}

TEST_F(SimPayment, CustomerChoosesDebitCreditOrPix) {
  struct Case {
    std::vector<std::string> menus;
    std::string modality;
  };
  // Function 0 lets the customer choose: 1 for debit, 2 for credit, 3 for Pix. Pix needs no
  // entry-mode menu, and only its result (0500) carries field 584 under command 50.
  const Case cases[] = {{{"1", "1"}, "0100"}, {{"2", "1", "1"}, "0200"}, {{"3"}, "0500"}};
  int doc = 1600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modality);
    Answers answers;
    for (const auto& m : c.menus) answers.Menu(m);
    const FunctionRun run = RunFunction(sim_, {0, "30,00", std::to_string(++doc)}, answers);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.Texts(21).front(), "1:Debito;2:Credito;3:Pix;");
    EXPECT_EQ(run.Field(100), c.modality);
    EXPECT_EQ(run.Has(50, 584), c.modality == "0500");
    ASSERT_EQ(sim_.Finaliza(1, std::to_string(doc).c_str(), "", "", ""), 0);
  }
}

TEST_F(SimPayment, CancellingAtAPromptOrAtAPoll) {
  // -1 to a menu: cancelled by the operator.
  FunctionRun run = RunFunction(sim_, {0, "10,00", "1701"}, [](const Emitted& c) -> Reply {
    // -1 to the first menu ends the function with -2.
    return c.command == 21 ? Reply{"", -1} : Reply{"", 0};
  });
  EXPECT_EQ(run.result, -2);
  // -1 to a field.
  run = RunFunction(sim_, {2, "10,00", "1702"}, [](const Emitted& c) -> Reply {
    if (c.command == 21) return {"2", 0};
    return c.command == 30 ? Reply{"", -1} : Reply{"", 0};
  });
  EXPECT_EQ(run.result, -2);
  // -1 to an interruption poll (card wait, host wait): the user stopped it.
  for (int at_poll : {1, 4}) {
    SCOPED_TRACE(at_poll);
    int polls = 0;
    run = RunFunction(sim_, {2, "10,00", "1703"}, [&](const Emitted& c) -> Reply {
      if (c.command == 21) return {"1", 0};
      if (c.command == 23 && ++polls == at_poll) return {"", -1};
      return {"", 0};
    });
    EXPECT_EQ(run.result, -6);
    EXPECT_EQ(run.Count(23), at_poll);
    EXPECT_FALSE(run.Has(0, 133));
  }
  EXPECT_EQ(sim_.Pendentes("", ""), 0);
}

TEST_F(SimPayment, GoingBackAsksThePreviousPromptAgain) {
  int asked_505 = 0;
  // Menu answers in order: entry 1, payment type 2 (instalments), instalment type 1, and after
  // going back instalment type 2. The result is 0203 with three instalments.
  std::vector<std::string> menu_choices = {"1", "2", "1", "2"};
  size_t next_menu = 0;
  const FunctionRun run = RunFunction(sim_, {3, "90,00", "1801"}, [&](const Emitted& c) -> Reply {
    if (c.command == 21) return {menu_choices.at(next_menu++), 0};
    // Reply code 1 to field 505 means go back, and the second time it is answered with "3".
    if (c.command == 30 && c.field == 505) return ++asked_505 == 1 ? Reply{"", 1} : Reply{"3", 0};
    return {"", 0};
  });
  ASSERT_EQ(run.result, 0);
  // entry, pay type, instalment type, (505: back), instalment type again, 505.
  std::vector<std::string> prompts;
  for (const Emitted& c : run.commands) {
    // Menus are labelled by their first three characters, and the instalment-type menu, which
    // starts "1:P", is labelled "type".
    if (c.command == 21) prompts.push_back(c.text.substr(0, 3) == "1:P" ? "type" : c.text.substr(0, 3));
    if (c.command == 30) prompts.push_back("505");
  }
  EXPECT_EQ(prompts, (std::vector<std::string>{"1:M", "1:A", "type", "505", "type", "505"}));
  EXPECT_EQ(run.Field(100), "0203");
  EXPECT_EQ(run.Fields(142).size(), 3u);

  // Back at the first prompt asks it again.
  int first = 0;
  const FunctionRun again = RunFunction(sim_, {0, "10,00", "1802"}, [&](const Emitted& c) -> Reply {
    // Going back from the first prompt asks that same prompt again, so it is seen twice.
    if (c.command == 21 && c.text == "1:Debito;2:Credito;3:Pix;") return ++first == 1 ? Reply{"", 1} : Reply{"1", 0};
    if (c.command == 21) return {"1", 0};
    return {"", 0};
  });
  EXPECT_EQ(again.result, 0);
  EXPECT_EQ(first, 2);
}

TEST_F(SimPayment, PinPadAbsentAllowsOnlyTypedCards) {
  home_.WriteSettings("[PinPad]\nPresence=0\n");
  ASSERT_EQ(sim_.ConfigureOk(), 0);
  // Without a pin pad, chip entry is refused with -21.
  EXPECT_EQ(RunFunction(sim_, {2, "10,00", "1901"}, Answers().Menu("1")).result, -21);
  Answers typed;
  typed.Menu("2").Field(512, "4111111111111111").Field(513, FutureExpiry()).Field(514, "123");
  // Typed entry still works. The trailing Menu("1") answers credit's at-once menu, since function
  // 3 is credit, and the brand and masked number follow the typed card.
  const FunctionRun run = RunFunction(sim_, {3, "10,00", "1902"}, typed.Menu("1"));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.Field(156), "VISA");
  EXPECT_EQ(run.Field(2021), "411111******1111");
}

}  // namespace
}  // namespace lumora::test
