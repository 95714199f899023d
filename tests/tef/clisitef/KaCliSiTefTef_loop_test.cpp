// The CliSiTef command loop driven by the stand-in library's script mode:
// display commands, menus, questions, key messages, polls, result fields,
// continuation codes, the start of a function and failures inside the loop.
#include <gtest/gtest.h>

#include "clisitef_fixture.h"
#include "platform/codepage.h"

namespace lumora::test {
namespace {

using Answers = std::vector<std::pair<std::string, std::string>>;

// The event strings recorded when the driver clears the operator and the customer display: an
// empty message after the "Msg <operation> " prefix leaves the trailing space.
const std::string kLimpaOperador = "Msg opmRemoverMsgOperador ";
const std::string kLimpaCliente = "Msg opmRemoverMsgCliente ";

// Adds no members; it only groups these tests under their own name on top of the shared CliSiTef
// fixture.
class CliSiTefLoopTest : public CliSiTefTest {};

TEST_F(CliSiTefLoopTest, DisplayCommands) {
  // Fourteen commands in "command field min max text" form: 1, 2 and 3 reach the operator, the
  // customer or both; 11 to 13 produce four clearing events; 52 with field 4128 gives a QR message
  // and with field 0 a message to both displays; 50 with field 584 hands over the QR string and
  // with field 0 shows nothing; 99, -5 and 5 show nothing.
  Script(
      "1 0 0 0 Ola@mundo/nfim\n"
      "2 0 0 0 Cliente\n"
      "3 0 0 0 Ambos\n"
      "11 0 0 0\n"
      "12 0 0 0\n"
      "13 0 0 0\n"
      "52 4128 0 0 QR@x\n"
      "52 0 0 0 Outro\n"
      "50 584 0 0 00020101PIX\n"
      "50 0 0 0 sem campo\n"
      "1 7 0 0 Com campo\n"
      "99 0 0 0 desconhecido\n"
      "-5 8 0 0 negativo\n"
      "5 0 0 0 cinco\n"
      "end 0\n");
  // The presets are sent back only for commands whose field number matches, here the "1 7" and "-5
  // 8" lines.
  d().SetResposta(7, "xyz");
  d().SetResposta(8, "abc");
  EXPECT_TRUE(d().ADM());
  EXPECT_EQ(events, (std::vector<std::string>{
                        "Msg opmExibirMsgOperador Ola\r\nmundo\r\nfim", "Msg opmExibirMsgCliente Cliente",
                        "Msg opmExibirMsgOperador Ambos", "Msg opmExibirMsgCliente Ambos", kLimpaOperador,
                        kLimpaCliente, kLimpaOperador, kLimpaCliente, "Msg opmQRCode QR\r\nx",
                        "Msg opmExibirMsgOperador Outro", "Msg opmExibirMsgCliente Outro", "QR 00020101PIX",
                        "Msg opmExibirMsgOperador Com campo"}));
  // Every command answers its field's preset or nothing, and goes on.
  Answers esperado(14, {"0", ""});
  // Index 10 is the eleventh command, "1 7 0 0 Com campo", so even a display command returns its
  // field's preset.
  esperado[10].second = "xyz";
  // Index 12 is "-5 8 0 0 negativo": a negative command that shows nothing still returns the
  // preset for field 8.
  esperado[12].second = "abc";
  EXPECT_EQ(Respostas(), esperado);
}

TEST_F(CliSiTefLoopTest, MessageTextsConvertFromTheLibraryCodePage) {
  // The escaped bytes are in the library's code page and must come out as UTF-8; the trailing
  // spaces are trimmed before display.
  Script("1 0 0 0 Transa\\xE7\\xE3o aprovada   \nend 0\n");
  d().ADM();
  EXPECT_EQ(Mensagens(), std::vector<std::string>{"Msg opmExibirMsgOperador Transação aprovada"});
}

TEST_F(CliSiTefLoopTest, MenusAskTheOperator) {
  Script(
      "4 0 0 0 Escolha\n"
      "21 0 0 0 1:Sim;2:Nao;\n"
      "14 0 0 0\n"
      "21 0 0 0 1:A;2:B;\n"
      "21 0 0 0 semdoispontos;\n"
      "21 0 0 0 1:X;2:Y;\n"
      "21 0 0 0 1:X;2:Y;\n"
      "21 0 0 0 1:X;2:Y;\n"
      "21 0 0 0 1:Op\\xE7\\xE3o;2:Y;\n"
      "end 0\n");
  // One answer per menu handler call. Index 1 picks the second option, so the library gets its key
  // "2". Index 5 is out of range and cancels with -1. kMenuVoltar goes back with 1, and -1
  // cancels. Each of these three also clears both displays.
  menus = {1, 0, 0, 5, kMenuVoltar, -1, 0};
  d().ADM();
  // The title from command 4 appears only on the next menu, and later menus show an empty title
  // after command 14. An option without a colon is listed as is and answers an empty key.
  EXPECT_EQ(events, (std::vector<std::string>{"Menu Escolha|1:Sim|2:Nao", "Menu |1:A|2:B", "Menu |semdoispontos",
                                              "Menu |1:X|2:Y", kLimpaOperador, kLimpaCliente, "Menu |1:X|2:Y",
                                              kLimpaOperador, kLimpaCliente, "Menu |1:X|2:Y", kLimpaOperador,
                                              kLimpaCliente, "Menu |1:Opção|2:Y"}));
  EXPECT_EQ(Respostas(), (Answers{{"0", ""}, {"0", "2"}, {"0", ""}, {"0", "1"}, {"0", ""}, {"-1", ""}, {"1", ""},
                                  {"-1", ""}, {"0", "1"}}));
}

TEST_F(CliSiTefLoopTest, MenuWithoutAHandlerIsCancelled) {
  // A single menu with no handler to ask.
  Script("21 0 0 0 1:A;2:B;\nend 0\n");
  f().OnExibeMenu = nullptr;
  d().ADM();
  EXPECT_EQ(Respostas(), (Answers{{"-1", ""}}));
}

// A handler that fails leaves no function half-way in the library: the
// driver answers "cancel" until the library ends it (showing nothing more),
// then lets the failure go on to its caller.
TEST_F(CliSiTefLoopTest, AFailingHandlerEndsTheFunctionWithCancel) {
  // After the failing menu the display command "depois" is answered -1 without being shown, so the
  // library ends the function.
  Script("21 0 0 0 1:A;2:B;\n1 0 0 0 depois\nend 0\n");
  f().OnExibeMenu = [](const std::string&, const std::vector<std::string>&, int&, bool&) {
    throw std::runtime_error("falha no menu");
  };
  EXPECT_THROW(d().ADM(), std::runtime_error);
  EXPECT_EQ(Respostas(), (Answers{{"-1", ""}, {"-1", ""}}));
  EXPECT_TRUE(Mensagens().empty()) << "nothing more was shown";
  EXPECT_TRUE(LogHas("*** ContinuaFuncaoSiTefInterativo, Abandonada apos erro: STS = 0"));
}

// For function 2, the card-entry, brand and cash-or-instalments menus are answered "1" without
// asking anyone. The debit-or-credit menu reaches the operator, and menus = {1} picks "2". For
// function 3, the parcelas argument decides: "01" picks cash "1", while "03" or empty picks
// instalments "2". The brand menu still reaches the operator. Function 0 asks the operator for
// every menu.
TEST_F(CliSiTefLoopTest, AutomaticMenuAnswersOfFunctionsTwoAndThree) {
  struct Case {
    int funcao;
    std::string parcelas, menu, resposta;
    bool evento;
  };
  const Case cases[] = {
      {2, "", "1:Magnetico/Chip;2:Digitado;", "1", false},
      {2, "", "1:VISA ELECTRON;2:VISA;", "1", false},
      {2, "", "1:A Vista;2:Parcelado;", "1", false},
      {2, "", "1:Debito;2:Credito;", "2", true},
      {3, "01", "1:Magnetico/Chip;2:Digitado;", "1", false},
      {3, "01", "1:A Vista;2:Parcelado;", "1", false},
      {3, "03", "1:A Vista;2:Parcelado;", "2", false},
      {3, "", "1:A Vista;2:Parcelado;", "2", false},
      {3, "03", "1:VISA ELECTRON;2:VISA;", "2", true},
      {0, "", "1:Magnetico/Chip;2:Digitado;", "2", true},
      {0, "01", "1:A Vista;2:Parcelado;", "2", true},
  };
  for (const auto& c : cases) {
    Script("21 0 0 0 " + c.menu + "\nend 0\n");
    menus = {1};
    d().SetOperacaoCRT(c.funcao);
    EXPECT_TRUE(d().CRT(Currency::FromCents(1000), "02", "", "", "", c.parcelas, "1", 0));
    EXPECT_EQ(Respostas(), (Answers{{"0", c.resposta}})) << c.funcao << " " << c.menu;
    // rfind with position 0 is a prefix test: an event counts only if the first event is a menu.
    EXPECT_EQ(!events.empty() && events[0].rfind("Menu ", 0) == 0, c.evento) << c.funcao << " " << c.menu;
    // Finalises each case's transaction with its own document number, so the next case starts with
    // nothing pending.
    d().FinalizarTransacao(true, d().Resp().DocumentoVinculado());
  }
}

TEST_F(CliSiTefLoopTest, YesNoQuestions) {
  // An empty question is shown as "CONFIRMA ?". mrYes answers "0"; mrNo and mrOk both answer "1",
  // so anything but yes counts as no.
  Script("20 0 0 0\n20 0 0 0 Continuar?\n20 0 0 0 De novo?\nend 0\n");
  std::deque<TModalResult> respostas = {mrYes, mrNo, mrOk};
  f().OnExibeMsg = [&](TKaCliSiTefOperacaoMensagem op, const std::string& msg, TModalResult& r) {
    events.push_back("Msg " + NomeEnum(op) + " " + msg);
    r = respostas.front();
    respostas.pop_front();
  };
  d().ADM();
  EXPECT_EQ(events, (std::vector<std::string>{"Msg opmYesNo CONFIRMA ?", "Msg opmYesNo Continuar?",
                                              "Msg opmYesNo De novo?"}));
  EXPECT_EQ(Respostas(), (Answers{{"0", "0"}, {"0", "1"}, {"0", "1"}}));
}

TEST_F(CliSiTefLoopTest, KeyMessagesGoBack) {
  Script(
      "22 0 0 0\n"
      "22 0 0 0   Unauthorized  \n"
      "22 0 0 0 Transacao ja efetuada\n"
      "22 0 0 0 Outra mensagem\n"
      "end 0\n");
  // Only "Unauthorized" (trailing spaces trimmed, leading ones kept) and "Transacao ja efetuada"
  // (replaced by a longer OK text) reach the operator. Every key message answers continuation 1
  // and clears both displays.
  d().ADM();
  EXPECT_EQ(events, (std::vector<std::string>{
                        kLimpaOperador, kLimpaCliente, "Msg opmExcept   Unauthorized", kLimpaOperador, kLimpaCliente,
                        "Msg opmOK Transação já efetuada no sitef\r\nImprima o ultimo comprovante de pagamento e "
                        "informe o pagamento manual.",
                        kLimpaOperador, kLimpaCliente, kLimpaOperador, kLimpaCliente}));
  EXPECT_EQ(Respostas(), (Answers(4, {"1", ""})));
}

TEST_F(CliSiTefLoopTest, InterruptionPolls) {
  Script("23 0 0 0\n23 0 0 0\n23 0 0 0\nend 0\n");
  // The second poll is interrupted and answered -1 with both displays cleared. The third poll,
  // past the two listed values, is not interrupted.
  interromper = {false, true};
  d().ADM();
  EXPECT_EQ(events, (std::vector<std::string>{"Aguarda 23|0", "Aguarda 23|0", kLimpaOperador, kLimpaCliente,
                                              "Aguarda 23|0"}));
  EXPECT_EQ(Respostas(), (Answers{{"0", ""}, {"-1", ""}, {"0", ""}}));

  // Nobody to ask: the wait is not interrupted.
  Script("23 0 0 0\nend 0\n");
  f().OnAguardaResp = nullptr;
  d().ADM();
  EXPECT_EQ(Respostas(), (Answers{{"0", ""}}));
}

TEST_F(CliSiTefLoopTest, ResultFieldsAndTheirEffects) {
  // Fields 131 to 135 fill the facade codes and 800 the hash. 732 is shown to the operator with @
  // as a line break, and 500 raises the password event. 110 marks a refund, and 121 holds the
  // receipt text, split into lines for the first copy.
  Script(
      "0 15 0 0 xyz\n"
      "0 25 0 0 abc\n"
      "0 131 0 0 REDE1\n"
      "0 132 0 0 B1\n"
      "0 133 0 0 N1\n"
      "0 134 0 0 H1\n"
      "0 135 0 0 A1\n"
      "0 800 0 0 HASH1\n"
      "0 732 0 0 Aviso@x\n"
      "0 500 0 0 Senha do cliente\n"
      "0 110 0 0 1\n"
      "0 121 0 0 VIA\\nCLIENTE\n"
      "end 0\n");
  // The password event asks to go back, so that command answers 1 instead of 0.
  senhaVoltar = true;
  d().ADM();
  // Fields 15 and 25 are stored as "True" whatever text came with them.
  EXPECT_EQ(d().Resp().Conteudo().LeInformacao(15, 0).AsString(), "True");
  EXPECT_EQ(d().Resp().Conteudo().LeInformacao(25, 0).AsString(), "True");
  // The line break inside the field is stored escaped, while the receipt image splits at it.
  EXPECT_EQ(d().Resp().Conteudo().LeInformacao(121, 0).AsString(), "VIA\\x0ACLIENTE");
  EXPECT_EQ(d().Resp().NSU(), "N1");
  EXPECT_EQ(d().Resp().ImagemComprovante1aVia(), (std::vector<std::string>{"VIA", "CLIENTE"}));
  EXPECT_EQ(f().CodigoRede(), "REDE1");
  EXPECT_EQ(f().CodigoBandeira(), "B1");
  EXPECT_EQ(f().CodigoNsu(), "N1");
  EXPECT_EQ(f().CodigoNSUHost(), "H1");
  EXPECT_EQ(f().CodigoAutorizacao(), "A1");
  EXPECT_EQ(d().CodigoHASH(), "HASH1");
  EXPECT_TRUE(d().Devolucao());
  EXPECT_FALSE(d().Reimpressao());
  EXPECT_NE(std::find(events.begin(), events.end(), "Msg opmExibirMsgOperador Aviso\r\nx"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "Senha Senha do cliente"), events.end());
  Answers esperado(12, {"0", ""});
  esperado[9].first = "1";  // the password event asked to go back
  EXPECT_EQ(Respostas(), esperado);

  // A second function keeps the first values; the flags describe the last.
  Script(
      "0 131 0 0 REDE2\n0 132 0 0 B2\n0 133 0 0 N2\n0 134 0 0 H2\n0 135 0 0 A2\n0 800 0 0 HASH2\n"
      "0 57 0 0 26112025\nend 0\n");
  // Finalises the first function so that the second one can start.
  d().FinalizarTransacao(true, "1");
  d().ADM();
  EXPECT_EQ(d().Resp().NSU(), "N2");
  // The facade codes and the hash keep the first function's values, while the response's NSU
  // follows the second function.
  EXPECT_EQ(f().CodigoRede(), "REDE1");
  EXPECT_EQ(f().CodigoBandeira(), "B1");
  EXPECT_EQ(f().CodigoNsu(), "N1");
  EXPECT_EQ(f().CodigoNSUHost(), "H1");
  EXPECT_EQ(f().CodigoAutorizacao(), "A1");
  EXPECT_EQ(d().CodigoHASH(), "HASH1");
  // Field 57 in the second function marks a reprint, and the refund flag from the first function
  // is reset.
  EXPECT_FALSE(d().Devolucao());
  EXPECT_TRUE(d().Reimpressao());
}

TEST_F(CliSiTefLoopTest, StartSendsTheRequestNumberAndTheAmount) {
  // The request number is the number of seconds since midnight: 00:00:05 gives 5, and 10:00:00
  // later gives 36000.
  clock_.Set(EncodeDateTime({2025, 11, 26, 0, 0, 5, 0}));
  // The library refuses to start with -3, so the loop never runs.
  Script("start -3\n");
  d().SetOperacaoCRT(3);
  // The amount is sent rounded to two decimals, as "12,35", and recorded as 1235 cents in field
  // 899-103.
  EXPECT_FALSE(d().CRT(Currency::FromRaw(123450), "02", "", "", "", "", "999", 0));
  EXPECT_EQ(d().IDSeq(), 5);
  EXPECT_EQ(Registros("start"), (std::vector<std::vector<std::string>>{
                                    {"start", "3", "12,35", "5", "20251126", "000005", "CAIXA", "[10];"}}));
  EXPECT_TRUE(LogHas("*** IniciaFuncaoSiTefInterativo. Modalidade: 3 Valor: 12,35 Documento: 5 Data: 20251126 "
                     "Hora: 000005 Operador: CAIXA Restricoes: [10];"));
  EXPECT_EQ(d().Resp().Conteudo().Conteudo(),
            (std::vector<std::string>{"899-100 = CRT", "899-101 = 5", "899-102 = 5", "899-103 = 1235"}));
  EXPECT_EQ(d().Resp().Header(), "");  // no loop: nothing mapped
  EXPECT_TRUE(Registros("answer").empty());
  EXPECT_EQ(Mensagens(), std::vector<std::string>{"Msg opmExcept Fornecida uma modalidade inválida"});
  EXPECT_TRUE(LogHas("CRT -> Result: 0"));
  EXPECT_TRUE(d().IniciouRequisicao());
}

TEST_F(CliSiTefLoopTest, RestrictionsAndDocumentsOfEachOperation) {
  Script("end 0\n");
  clock_.Set(EncodeDateTime({2025, 11, 26, 10, 0, 0, 0}));
  // Each operation sends its own modality. ATV sends 111, ADM 110 and CNC 200, all with amount
  // 0,00 even for CNC's 500 cents. CRT with the default operation sends 0 and CHQ sends 1. The
  // restriction string is passed as set, except for CHQ, which sends "[15;25]".
  d().ATV();
  d().ADM();
  d().CNC("REDE", "123", EncodeDate(2025, 11, 25), Currency::FromCents(500));
  d().SetRestricoes("{DevolveStringQRCode=1}");
  d().ADM();
  d().CRT(Currency::FromCents(100), "02", "", "", "", "", "9", 0);
  d().SetRestricoes("");
  d().CHQ(Currency::FromCents(100), "02", "9", "", 'F', "", 0, "", "", "", "", "", "", "", "");
  std::vector<std::string> resumo;
  for (const auto& r : Registros("start")) resumo.push_back(r[1] + " " + r[2] + " " + r[3] + " " + r[7]);
  EXPECT_EQ(resumo, (std::vector<std::string>{"111 0,00 36000 ", "110 0,00 36000 ", "200 0,00 36000 ",
                                              "110 0,00 36000 {DevolveStringQRCode=1}",
                                              "0 1,00 36000 {DevolveStringQRCode=1}", "1 1,00 36000 [15;25]"}));
}

TEST_F(CliSiTefLoopTest, AnExceptionInAHandlerRunsTheClosingSteps) {
  // The handler throws on the display command, so field 134 after it is never read.
  Script("0 133 0 0 999\n1 0 0 0 boom\n0 134 0 0 888\nend 0\n");
  f().OnExibeMsg = [](TKaCliSiTefOperacaoMensagem op, const std::string&, TModalResult&) {
    if (op == opmExibirMsgOperador) throw std::runtime_error("falha do host");
  };
  try {
    d().ADM();
    FAIL() << "the handler's exception must leave the operation";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "falha do host");
  }
  EXPECT_FALSE(d().AguardandoResposta());
  EXPECT_FALSE(f().AguardandoResposta());
  EXPECT_TRUE(d().IniciouRequisicao());
  // The closing steps still map the response, so the NSU read before the failure survives. The log
  // shows field 133 followed directly by the header.
  EXPECT_EQ(d().Resp().Header(), "ADM");  // mapped by the closing steps
  EXPECT_EQ(d().Resp().NSU(), "999");
  EXPECT_NE(LogText().find("133-000 = 999\r\n899-100 = ADM"), std::string::npos);
  EXPECT_EQ(LogText().find("AvaliaErro"), std::string::npos);
  // The next function starts normally.
  Script("end 0\n");
  f().OnExibeMsg = nullptr;
  EXPECT_TRUE(d().ADM());
}

// ATV inside a display handler must be refused while ADM runs, and only one start may reach the
// library.
TEST_F(CliSiTefLoopTest, StartWhileAFunctionRunsIsRefused) {
  Script("1 0 0 0 primeira\nend 0\n");
  std::string erro;
  f().OnExibeMsg = [&](TKaCliSiTefOperacaoMensagem, const std::string&, TModalResult&) {
    try {
      d().ATV();
    } catch (const std::runtime_error& e) {
      erro = e.what();
    }
  };
  EXPECT_TRUE(d().ADM());
  EXPECT_EQ(erro, "Requisição anterior não concluida");
  EXPECT_EQ(Registros("start").size(), 1u);
}

TEST_F(CliSiTefLoopTest, ABufferWithoutTerminatorIsReadUpToItsSize) {
  // No script here: the library is set to fill a 20001-character buffer with no terminator, and
  // the driver must stop at the buffer's size.
  TestLib lib(TestLibDir());
  lib.SetInt("buffer_without_nul", 1);
  d().SetPathDLL(TestLibDir());
  d().Inicializar();
  EXPECT_TRUE(d().ADM());
  EXPECT_EQ(d().Resp().Instituicao(), std::string(20001, 'A'));
  EXPECT_EQ(f().CodigoRede().size(), 20001u);
}

TEST_F(CliSiTefLoopTest, LongAnswersAreCutToTheBuffer) {
  Script("30 600 0 0 Campo\nend 0\n");
  // The 25000-character preset is cut to the 20000-character answer buffer.
  d().SetResposta(600, std::string(25000, 'x'));
  d().ADM();
  ASSERT_EQ(Respostas().size(), 1u);
  EXPECT_EQ(Respostas()[0].second, std::string(20000, 'x'));
}

TEST_F(CliSiTefLoopTest, TrackThreeAppendsTheIdentificationOfTheLastBuffer) {
  TestLib lib(TestLibDir());
  d().SetPathDLL(TestLibDir());
  d().Inicializar();
  f().SetIDAmigo("antigo");
  std::string nada;
  // Returns 10000, leaves the output string empty and replaces the previous IDAmigo with the value
  // read.
  EXPECT_EQ(d().LerTrilha3(nada), 10000);
  EXPECT_EQ(f().IDAmigo(), "0000054321");
  EXPECT_EQ(nada, "");
  const auto calls = lib.Calls();
  // The library is configured first, then prompts on the pinpad, reads track 3 and ends with a
  // farewell message. Afterwards both displays are cleared.
  EXPECT_EQ(calls.front(), "configure 127.0.0.1|00000000|AG000101|0|[];{ValorIncluiTaxa=0;};");
  EXPECT_EQ(calls[1], "pinpad-message ID Amigo");
  EXPECT_EQ(calls[2], "track3 scratch");
  EXPECT_EQ(calls.back(), "pinpad-message ** BOA VIAGEM **");
  EXPECT_EQ(Mensagens(), (std::vector<std::string>{kLimpaOperador, kLimpaCliente}));
}

}  // namespace
}  // namespace lumora::test
