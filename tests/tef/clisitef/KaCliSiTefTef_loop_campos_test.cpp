// The CliSiTef command loop asking for data (commands 30, 31, 34, 35): the
// answers it knows itself (presets, loop arguments, the transaction being
// cancelled), the prompts it raises, the amount rule, and the presets each
// operation writes. Driven by the stand-in library's script mode.
#include <gtest/gtest.h>

#include "clisitef_fixture.h"

namespace lumora::test {
namespace {

using Answers = std::vector<std::pair<std::string, std::string>>;

// Helpers that read back what the command loop stored in the response and which prompt events it
// raised.
class CliSiTefCamposTest : public CliSiTefTest {
 protected:
  // A payment with the given loop arguments (card number, expiry, CVV, instalments).
  bool Pagar(const std::string& cartao = "", const std::string& validade = "", const std::string& cvv = "",
             const std::string& parcelas = "") {
    // Pays 1000 cents under index 02 with the given card arguments, where an empty argument
    // answers nothing by itself.
    return d().CRT(Currency::FromCents(1000), "02", cartao, validade, cvv, parcelas, "1", 0);
  }
  // Only the driver's own 899 lines: no field was stored.
  bool SoLinhasDeControle() {
    // True when every stored line starts with 899-, that is, when only the driver's control lines
    // are present.
    for (const auto& l : d().Resp().Conteudo().Conteudo())
      if (l.rfind("899-", 0) != 0) return false;
    return true;
  }
  // Reads field id at occurrence 0 from the response content as text.
  std::string Campo(int id) { return d().Resp().Conteudo().LeInformacao(id, 0).AsString(); }
  // Keeps only the events raised by field, cheque and password prompts, dropping plain messages.
  std::vector<std::string> Prompts() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.rfind("Campo ", 0) == 0 || e.rfind("Cheque ", 0) == 0 || e.rfind("Senha ", 0) == 0) out.push_back(e);
    return out;
  }
};

// ADM passes card number 0, which answers every command-30 field without a prompt. 600 gets empty,
// 601 its preset, and 512 the 0 itself.
TEST_F(CliSiTefCamposTest, CardNumberZeroSuppressesTheGeneralPrompt) {
  Script("30 600 1 10 Campo A\n30 601 1 10 Campo B\n30 512 13 19 Cartao\nend 0\n");
  d().SetResposta(601, "preset");
  d().ADM();  // passes the card number "0"
  EXPECT_TRUE(Prompts().empty());
  EXPECT_EQ(Respostas(), (Answers{{"0", ""}, {"0", "preset"}, {"0", "0"}}));
  EXPECT_EQ(Campo(601), "preset");
  EXPECT_EQ(Campo(512), "*");  // what the loop stores of field 512 is masked, whatever it is
}

// Without card arguments each field prompts. The event shows text, minimum, maximum, field, kind 0
// and the preset. The second prompt shows pre as its default and is answered with it.
TEST_F(CliSiTefCamposTest, GeneralPromptWithoutCardArguments) {
  Script("30 600 1 10 Digite o codigo\n30 601 2 8 Outro\nend 0\n");
  d().SetResposta(601, "pre");
  campos = {"abc"};
  Pagar();
  EXPECT_EQ(Prompts(), (std::vector<std::string>{"Campo Digite o codigo|1|10|600|0|", "Campo Outro|2|8|601|0|pre"}));
  EXPECT_EQ(Respostas(), (Answers{{"0", "abc"}, {"0", "pre"}}));
  EXPECT_EQ(Campo(600), "abc");
  EXPECT_EQ(Campo(601), "pre");
}

// Card number, expiry, security code and instalments given as arguments answer 512, 513, 514 and
// 505 without a prompt. 600, with no argument, is answered empty.
TEST_F(CliSiTefCamposTest, AnswersTheLoopAlreadyKnows) {
  Script(
      "30 512 13 19 Cartao\n30 513 4 4 Validade\n30 514 3 4 Codigo de seguranca\n30 505 1 2 Parcelas\n"
      "30 600 1 5 Outro\nend 0\n");
  Pagar("5502093300001234", "1230", "123", "03");
  EXPECT_TRUE(Prompts().empty());
  EXPECT_EQ(Respostas(), (Answers{{"0", "5502093300001234"}, {"0", "1230"}, {"0", "123"}, {"0", "03"}, {"0", ""}}));
  // The library got the card data in clear; the response keeps it masked.
  EXPECT_EQ(Campo(512), "550209******1234");
  EXPECT_EQ(Campo(513), "****");
  EXPECT_EQ(Campo(505), "03");
  EXPECT_EQ(Campo(514), " ");  // the security code is never stored
  // ... and none of it is written to the log in clear.
  EXPECT_EQ(LogText().find("5502093300001234"), std::string::npos);
  EXPECT_EQ(LogText().find("Buffer = 1230"), std::string::npos);
  EXPECT_EQ(LogText().find("Buffer = 123\r\n"), std::string::npos);
  // The buffer lines carry the masked forms where the clear values would be.
  EXPECT_NE(LogText().find("Buffer = 550209******1234"), std::string::npos);
  EXPECT_NE(LogText().find("Buffer = ****\r\n"), std::string::npos);
  EXPECT_NE(LogText().find("Buffer = ***\r\n"), std::string::npos);
}

// 514 prompts with kind 4, and 500 goes to the password event, which answers empty here. Each is
// stored as a single blank.
TEST_F(CliSiTefCamposTest, SecurityCodeAndPasswordPrompts) {
  Script("30 514 3 4 CVV\n30 500 4 6 Senha\n30 500 4 6 Senha\nend 0\n");
  campos = {"999"};
  Pagar();
  EXPECT_EQ(Prompts(), (std::vector<std::string>{"Campo CVV|3|4|514|4|", "Senha Senha", "Senha Senha"}));
  EXPECT_EQ(Respostas(), (Answers{{"0", "999"}, {"0", ""}, {"0", ""}}));
  EXPECT_EQ(Campo(514), " ");
  EXPECT_EQ(Campo(500), " ");
}

// Presets answer 501 and 502 without a prompt, 506 answers empty, and none of the three is stored.
TEST_F(CliSiTefCamposTest, PresetsForPersonAndDateFieldsAreNeverStored) {
  Script("30 501 1 1 Tipo\n30 502 1 14 Documento\n30 506 8 8 Data\nend 0\n");
  d().SetResposta(501, "1");
  d().SetResposta(502, "123");
  Pagar();
  EXPECT_TRUE(Prompts().empty());
  EXPECT_EQ(Respostas(), (Answers{{"0", "1"}, {"0", "123"}, {"0", ""}}));
  EXPECT_TRUE(SoLinhasDeControle());
}

// Arguments 03 and 12 answer 505 directly. 00, 01 and empty prompt and take the operator's answer.
// Each round finalises so the next starts clean.
TEST_F(CliSiTefCamposTest, InstalmentArgument) {
  struct Case {
    std::string parcelas;
    std::deque<std::string> operador;
    std::string resposta;
    bool prompt;
  };
  const Case cases[] = {
      {"03", {}, "03", false},
      {"12", {}, "12", false},
      {"00", {"04"}, "04", true},
      {"01", {"05"}, "05", true},  // "01" asks like any field
      {"", {"06"}, "06", true},
  };
  for (const auto& c : cases) {
    Script("30 505 1 2 Parcelas\nend 0\n");
    campos = c.operador;
    d().SetOperacaoCRT(3);
    Pagar("", "", "", c.parcelas);
    EXPECT_EQ(Respostas(), (Answers{{"0", c.resposta}})) << c.parcelas;
    EXPECT_EQ(!Prompts().empty(), c.prompt) << c.parcelas;
    d().FinalizarTransacao(true, "1");
  }
}

// The operator's 01 replaces the 00 argument, and the following command-21 menu is answered with
// option 1.
TEST_F(CliSiTefCamposTest, AnInstalmentTypedByTheOperatorReplacesTheArgument) {
  Script("30 505 1 2 Parcelas\n21 0 0 0 1:A Vista;2:Parcelado;\nend 0\n");
  campos = {"01"};
  d().SetOperacaoCRT(3);
  Pagar("", "", "", "00");
  EXPECT_EQ(Respostas(), (Answers{{"0", "01"}, {"0", "1"}}));
}

// A non-numeric instalment argument throws out of the loop. The driver is left not awaiting a
// reply, and the response keeps its CRT header.
TEST_F(CliSiTefCamposTest, AnInstalmentArgumentThatIsNoNumberEndsTheLoop) {
  Script("30 505 1 2 Parcelas\nend 0\n");
  EXPECT_THROW(Pagar("", "", "", "abc"), std::runtime_error);
  EXPECT_FALSE(d().AguardandoResposta());
  EXPECT_EQ(d().Resp().Header(), "CRT");
}

// While cancelling, the NSU, date and amount of that transaction answer 516, 515 and 146 without
// prompts. The date is written ddmmyyyy and the amount with a comma, so 1050 cents become 10,50.
TEST_F(CliSiTefCamposTest, TheTransactionBeingCancelledAnswersItsFields) {
  Script("30 516 1 12 NSU\n30 515 8 8 Data\n30 146 1 12 Valor\n34 146 1 12 Valor\nend 0\n");
  d().SetOperacaoCRT(200);
  d().SetCancelandoTransacaoTEF(true);
  d().SetCancelandoTransacaoNSU("123456");
  d().SetCancelandoTransacaoDATA(EncodeDateTime({2025, 11, 5, 15, 48, 41, 0}));
  d().SetCancelandoTransacaoVALOR(Currency::FromCents(1050));
  Pagar();
  EXPECT_TRUE(Prompts().empty());
  EXPECT_EQ(Respostas(), (Answers{{"0", "123456"}, {"0", "05112025"}, {"0", "10,50"}, {"0", "10,50"}}));
  EXPECT_EQ(d().Resp().NSUTransacaoCancelada(), "123456");
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy", d().Resp().DataHoraTransacaoCancelada()), "05/11/2025");
  EXPECT_EQ(Campo(146), "10,50");

  // Not cancelling: the same fields are ordinary prompts.
  Script("30 516 1 12 NSU\n34 146 1 12 Valor\nend 0\n");
  // Not cancelling, the operator's 3,5 is normalised to 3,50 before it goes to the library.
  d().SetCancelandoTransacaoTEF(false);
  campos = {"777", "3,5"};
  Pagar();
  EXPECT_EQ(Prompts(), (std::vector<std::string>{"Campo NSU|1|12|516|0|", "Campo Valor|1|12|146|1|"}));
  EXPECT_EQ(Respostas(), (Answers{{"0", "777"}, {"0", "3,50"}}));
}

// Typed amounts accept a dot or comma as the decimal mark and are trimmed and rounded to two
// decimals: 9,999 becomes 10,00 and 0,004 becomes 0,00. Text that does not parse, including one
// with a thousands mark, gives 0,00.
TEST_F(CliSiTefCamposTest, AmountNormalisation) {
  const std::pair<std::string, std::string> cases[] = {
      {"12.5", "12,50"}, {"12,5", "12,50"}, {"1.234,56", "0,00"}, {"", "0,00"}, {"abc", "0,00"},
      {" 7 ", "7,00"},   {"0,004", "0,00"}, {"1234", "1234,00"}, {"9,999", "10,00"},
  };
  std::string script;
  // One amount command per case, answered in order from the operator queue.
  for (size_t i = 0; i < std::size(cases); ++i) script += "34 146 1 12 Valor\n";
  Script(script + "end 0\n");
  for (const auto& c : cases) campos.push_back(c.first);
  Pagar();
  Answers esperado;
  for (const auto& c : cases) esperado.emplace_back("0", c.second);
  EXPECT_EQ(Respostas(), esperado);
  EXPECT_EQ(Campo(146), " ");  // amounts typed by the operator are not stored
}

// The boarding-fee, service-fee and withdrawal texts are answered 0,00 without a prompt.
TEST_F(CliSiTefCamposTest, AmountTextsAnsweredWithoutAPrompt) {
  Script(
      "34 0 1 12 Forneca a taxa de embarque\n34 0 1 12 Forneca a taxa de servico\n"
      "34 0 1 12 VISA ELECTRON\\nSAQUE\nend 0\n");
  Pagar();
  EXPECT_TRUE(Prompts().empty());
  EXPECT_EQ(Respostas(), (Answers{{"0", "0,00"}, {"0", "0,00"}, {"0", "0,00"}}));

  Script("34 0 1 12 Forneca a taxa de embarque\n34 0 1 12 Forneca a taxa de servico\nend 0\n");
  // Once the facade asks for the fees, both texts prompt and 5.5 becomes 5,50.
  f().SetFornecerTaxaDeEmbarque(true);
  f().SetFornecerTaxaDeServico(true);
  campos = {"5.5", "2"};
  Pagar();
  EXPECT_EQ(Prompts(), (std::vector<std::string>{"Campo Forneca a taxa de embarque|1|12|0|1|",
                                                 "Campo Forneca a taxa de servico|1|12|0|1|"}));
  EXPECT_EQ(Respostas(), (Answers{{"0", "5,50"}, {"0", "2,00"}}));
}

// The 517 preset answers each cheque-data command. CMC7 and the bar code still prompt, with kinds
// 2 and 3.
TEST_F(CliSiTefCamposTest, ChequeDataAndBarCodes) {
  Script("31 517 0 0 Dados do cheque\n31 517 0 0 Dados do cheque\n31 600 0 0 CMC7\n35 700 1 48 Codigo de barras\nend 0\n");
  d().SetResposta(517, "1:<123>");
  campos = {"cmc7", "8161000000"};
  Pagar();
  EXPECT_EQ(Prompts(), (std::vector<std::string>{"Campo CMC7|0|0|600|2|", "Campo Codigo de barras|1|48|700|3|"}));
  EXPECT_EQ(Respostas(), (Answers{{"0", "1:<123>"}, {"0", "1:<123>"}, {"0", "cmc7"}, {"0", "8161000000"}}));

  // A preset of blanks counts as none: the cheque event asks.
  Script("31 517 0 0 Dados do cheque\n31 600 0 0 CMC7\n35 700 1 48 Codigo de barras\nend 0\n");
  // The cheque event shows text, field, a zero and the blank preset, and its answer is not stored.
  d().SetResposta(517, " ");
  cheques = {"0:001"};
  campos = {"cmc7", "8161000000"};
  Pagar();
  EXPECT_EQ(Prompts(), (std::vector<std::string>{"Cheque Dados do cheque|517|0| ", "Campo CMC7|0|0|600|2|",
                                                 "Campo Codigo de barras|1|48|700|3|"}));
  EXPECT_EQ(Respostas(), (Answers{{"0", "0:001"}, {"0", "cmc7"}, {"0", "8161000000"}}));
  EXPECT_TRUE(SoLinhasDeControle());  // nothing stored
}

// Back gives reply code 1 and cancel gives -1, both with an empty buffer. The cheque prompt's
// cancel also gives -1.
TEST_F(CliSiTefCamposTest, BackAndCancelFromPrompts) {
  Script("30 600 1 5 A\n30 600 1 5 A\n30 600 1 5 A\n31 517 0 0 Cheque\nend 0\n");
  campos = {kVoltar, kCancelar, "ok"};
  cheques = {kCancelar};
  Pagar();
  EXPECT_EQ(Respostas(), (Answers{{"1", ""}, {"-1", ""}, {"0", "ok"}, {"-1", ""}}));
  EXPECT_EQ(Mensagens(),
            (std::vector<std::string>{"Msg opmRemoverMsgOperador ", "Msg opmRemoverMsgCliente ",
                                      "Msg opmRemoverMsgOperador ", "Msg opmRemoverMsgCliente ",
                                      "Msg opmRemoverMsgOperador ", "Msg opmRemoverMsgCliente "}));
}

// With no handlers, the field, amount, cheque and bar-code prompts reply -1, the amount still
// carrying 0,00. The password command replies 0 with empty.
TEST_F(CliSiTefCamposTest, PromptsWithoutHandlersAreCancelled) {
  Script("30 600 1 5 A\n34 146 1 12 Valor\n31 517 0 0 Cheque\n35 700 0 0 Barras\n30 500 0 0 Senha\nend 0\n");
  f().OnObtemCampo = nullptr;
  f().OnObtemCheque = nullptr;
  f().OnObterSenha = nullptr;
  Pagar();
  EXPECT_EQ(Respostas(), (Answers{{"-1", ""}, {"-1", "0,00"}, {"-1", ""}, {"-1", ""}, {"0", ""}}));
}

// Operation 201 presets 146 and 147 with the amount. They survive into the next function and only
// FinalizarTransacao clears them.
TEST_F(CliSiTefCamposTest, PaymentPresetsOfFunction201StayUntilFinalised) {
  Script("end 0\n");
  d().SetOperacaoCRT(201);
  d().CRT(Currency::FromCents(1050), "02", "", "", "", "", "1", 0);
  EXPECT_EQ(d().Respostas(), (std::vector<std::string>{"146=10,50", "147=10,50"}));

  // The next function, with no finalisation in between, still finds them.
  Script("30 146 1 12 Valor\nend 0\n");
  d().ADM();
  EXPECT_EQ(Respostas(), (Answers{{"0", "10,50"}}));
  d().FinalizarTransacao(true, d().Resp().DocumentoVinculado());
  EXPECT_TRUE(d().Respostas().empty());

  // Operation 2 writes no presets at all.
  d().SetOperacaoCRT(2);
  Script("end 0\n");
  Pagar();
  EXPECT_TRUE(d().Respostas().empty());
}

// CNC presets the amount (146, 147), the date as ddmmyyyy (515) and the NSU (516), kept in field
// order.
TEST_F(CliSiTefCamposTest, CancellationPresets) {
  Script("30 516 1 12 NSU\n30 515 8 8 Data\n34 146 1 12 Valor\n30 147 1 12 Valor\nend 0\n");
  d().CNC("REDE", "654321", EncodeDate(2025, 11, 25), Currency::FromCents(1050));
  EXPECT_EQ(d().Respostas(),
            (std::vector<std::string>{"146=10,50", "147=10,50", "515=25112025", "516=654321"}));
  // The amount prompt is still raised, with the preset as its answer.
  EXPECT_EQ(Prompts(), std::vector<std::string>{"Campo Valor|1|12|146|1|10,50"});
  EXPECT_EQ(Respostas(), (Answers{{"0", "654321"}, {"0", "25112025"}, {"0", "10,50"}, {"0", "10,50"}}));
}

// CHQ with J presets 501=1 and with F presets 0. The document keeps only its digits and the date
// becomes ddmmyyyy. 517 is "0:" plus zero-padded fields, or "1:" plus the angle-bracketed bar code
// when one is given.
TEST_F(CliSiTefCamposTest, ChequePresets) {
  Script("end 0\n");
  d().CHQ(Currency::FromCents(10000), "03", "9", "", 'J', " 12.345.678/0001-90 ", EncodeDate(2025, 12, 1), "1",
          "234", "5", "67890", "1", "12", "3", "18");
  EXPECT_EQ(d().Respostas(), (std::vector<std::string>{"501=1", "502=12345678000190", "506=01122025",
                                                       "517=0:01800102345000006789010000123"}));
  d().FinalizarTransacao(true, "1");
  d().CHQ(Currency::FromCents(10000), "03", "9", "<34191.09008>", 'F', "", 0, "", "", "", "", "", "", "", "");
  EXPECT_EQ(d().Respostas(), (std::vector<std::string>{"501=0", "517=1:<34191.09008>"}));
  d().FinalizarTransacao(true, "1");
  // Too long values are cut to their length.
  d().CHQ(Currency::FromCents(10000), "03", "9", "", 'F', "", 0, "12345", "1", "22", "1234567890123", "1",
          "1234567", "1", "1");
  EXPECT_EQ(d().Resposta(517), "0:00112300012123456789011234561");
}

// A zero amount, or a raw 40 (under one cent), throws before the library receives a start call.
TEST_F(CliSiTefCamposTest, PaymentAmountIsCheckedBeforeAnythingStarts) {
  Script("end 0\n");
  try {
    d().CRT(Currency(), "02", "", "", "", "", "1", 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Valor inválido");
  }
  EXPECT_THROW(d().CHQ(Currency::FromRaw(40), "02", "1", "", 'F', "", 0, "", "", "", "", "", "", "", ""),
               std::runtime_error);
  EXPECT_TRUE(Registros("start").empty());
}

}  // namespace
}  // namespace lumora::test
