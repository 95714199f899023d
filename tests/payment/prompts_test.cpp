// The prompt bridge: what each component event sends to the front end and
// how the front end's answers come back, including the cancellation question
// ("Sim" cancels, "Não" carries on, no answer keeps the cancellation).
#include <gtest/gtest.h>

#include "wire/json_writer.h"
#include "payment/fields.h"
#include "payment_fixture.h"
#include "platform/codepage.h"
#include "platform/clock.h"

namespace lumora::test {
namespace {

const std::string kQuestion =
    R"({"type":"question","message":"Deseja realmente cancelar esta opera\u00E7\u00E3o?","options":["Sim","N\u00E3o"],"can_cancel":false})";
// The exact wire form of the menu that Menu() shows. Each call sends it once more, so the tests
// can count how many times the menu was asked.
const std::string kMenu =
    R"({"type":"menu","title":"Forma","options":["1:Debito","2:Credito"],"can_cancel":false,"back_menu":false})";
// The exact wire form of the collect prompt that Field() asks: sizes 1 to 4, field kind 512,
// tcString written as "string". "typed" carries the caller's starting Digitado value, and
// FieldOutcome starts it at true.
const std::string kCollect =
    R"({"type":"collect","title":"Digite","minimum_size":1,"maximum_size":4,"field_type":512,"field_operation":"string","can_cancel":false,"back_menu":false,"typed":true})";

// Splices the response in raw, with no escaping, so it must hold no quote. `back` is a JSON
// literal, so it must be "true" or "false" and not a quoted string.
std::string MenuAnswer(const std::string& response, const std::string& back = "false") {
  return R"({"route":"/transaction","type":"menu","response":")" + response + R"(","back_menu":)" + back + "}";
}
// Both `typed` and `back` are spliced in as raw JSON literals; only `response` is quoted.
std::string FieldAnswer(const std::string& typed, const std::string& response, const std::string& back) {
  return R"({"route":"/transaction","type":"collect","typed":)" + typed + R"(,"response":")" + response +
         R"(","back_menu":)" + back + "}";
}
std::string QuestionAnswer(const std::string& response) {
  return R"({"route":"/transaction","type":"question","response":")" + response + R"("})";
}
// Carries no response. It acknowledges confirmations and notices; as an answer to the cancellation
// question, it counts as "anything but Não".
const char* const kConfirmationAnswer = R"({"route":"/transaction","type":"confirmation"})";

// Over the CliSiTef port of a TEF component with no library loaded: the
// component's own wait and its fiscal-printer state are the real ones.
class PromptsTest : public PaymentFixture {
 protected:
  // The component port: its wait and its fiscal-printer state are real, while the channel is
  // scripted by the test.
  PromptsTest() : PaymentFixture(TPortKind::Component) { Bind(); }
  std::string Utf8Log() const { return LogText(); }
  // Option order fixes the indices the tests expect: "1:Debito" is item 0 and "2:Credito" is item
  // 1.
  const std::vector<std::string> kOptions{"1:Debito", "2:Credito"};

  // An item of -1 means no option was taken. It stays -1 only if the call writes it or leaves it
  // alone, so a test can tell "no choice" apart from option 0.
  struct MenuOutcome {
    int item = -1;
    bool back = false;
  };
  MenuOutcome Menu() {
    MenuOutcome out;
    Op().KaCliSiTefExibeMenu("Forma", kOptions, out.item, out.back);
    return out;
  }
  // `typed` starts true so that a test can see a call clear it, for example when a field is given
  // up and cancelled.
  struct FieldOutcome {
    std::string answer;
    bool typed = true;
    bool back = false;
  };
  FieldOutcome Field() {
    FieldOutcome out;
    Op().KaCliSiTefObtemCampo("Digite", 1, 4, 512, tcString, out.answer, out.typed, out.back);
    return out;
  }
};

// Matching trims blanks and ignores case but compares the whole option text. "3:Voucher" matches
// nothing and gives -1 without asking the question or cancelling, so each of the four answers
// costs exactly one menu send.
TEST_F(PromptsTest, MenuAnswerSelectsTheOptionIgnoringCaseAndBlanks) {
  struct Case {
    const char* response;
    int item;
  } cases[] = {{"  2:Credito  ", 1}, {"2:CREDITO", 1}, {"1:debito", 0}, {"3:Voucher", -1}};
  for (const Case& c : cases) {
    channel_.Push(MenuAnswer(c.response));
    MenuOutcome out = Menu();
    EXPECT_EQ(out.item, c.item) << c.response;
    EXPECT_FALSE(out.back);
    EXPECT_FALSE(State().Cancelado());
  }
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>(4, kMenu));
}

// An empty response counts as giving up, with back_menu true or false alike; "Sim" then cancels
// and clears `back`. DropCancel resets the mark so the second pass starts clean.
TEST_F(PromptsTest, MenuGivenUpAsksTheQuestionAndSimCancelsAtOnce) {
  for (const char* back : {"true", "false"}) {
    channel_.Push(MenuAnswer("", back));
    channel_.Push(QuestionAnswer("Sim"));
    MenuOutcome out = Menu();
    EXPECT_EQ(out.item, -1);
    EXPECT_FALSE(out.back) << "a confirmed cancellation does not go back";
    EXPECT_TRUE(State().Cancelado());
    State().DropCancel();
  }
  EXPECT_EQ(channel_.Sent(), (std::vector<std::string>{kMenu, kQuestion, kMenu, kQuestion}));
}

// After "Não" the menu is sent again and waits for a new answer; here "2:Credito" gives item 1.
TEST_F(PromptsTest, MenuGivenUpAndNaoAsksTheMenuAgain) {
  channel_.Push(MenuAnswer(""));
  channel_.Push(QuestionAnswer("Não"));
  channel_.Push(MenuAnswer("2:Credito"));
  MenuOutcome out = Menu();
  EXPECT_EQ(out.item, 1);
  EXPECT_FALSE(State().Cancelado());
  EXPECT_EQ(channel_.Sent(), (std::vector<std::string>{kMenu, kQuestion, kMenu}));
}

// With back_menu true, "Não" returns back = true with no item instead of asking the menu again.
// That is why only two messages go out.
TEST_F(PromptsTest, MenuBackAndNaoGoesBackWithoutCancelling) {
  channel_.Push(MenuAnswer("", "true"));
  channel_.Push(QuestionAnswer("Não"));
  MenuOutcome out = Menu();
  EXPECT_TRUE(out.back);
  EXPECT_EQ(out.item, -1);
  EXPECT_FALSE(State().Cancelado());
  EXPECT_EQ(channel_.Sent(), (std::vector<std::string>{kMenu, kQuestion}));
}

// Lowercase "sim", another option's text and a bare confirmation all keep the cancellation: only
// exact "Não" undoes it.
TEST_F(PromptsTest, AnythingButNaoKeepsTheCancellation) {
  for (const std::string& answer : {QuestionAnswer("sim"), QuestionAnswer("Reimprimir"),
                                    std::string(kConfirmationAnswer)}) {
    channel_.Push(MenuAnswer(""));
    channel_.Push(answer);
    MenuOutcome out = Menu();
    EXPECT_EQ(out.item, -1) << answer;
    EXPECT_TRUE(State().Cancelado()) << answer;
    State().DropCancel();
  }
}

// With the channel closed, the menu cancels at once instead of blocking on a read, and it does not
// report going back.
TEST_F(PromptsTest, AClosedConnectionCancelsAMenuWithoutWaiting) {
  channel_.Close();
  MenuOutcome out = Menu();
  EXPECT_EQ(out.item, -1);
  EXPECT_FALSE(out.back);
  EXPECT_TRUE(State().Cancelado());
}

// A front end that can learn the outcome later (its request has an id):
// a menu, field or question that finds it gone ends the operation at once,
// with no cancellation question; a notice is acknowledged for it and the
// library's own reason stays.
TEST_F(PromptsTest, APromptWithoutItsFrontEndEndsAnOperationThatOutlivesIt) {
  // The id tells the service that the front end can ask for the outcome later. That is what makes
  // a lost connection end the prompt instead of waiting for a reconnect.
  TPaymentRequest request;
  request.request_id = "r-1";  // the front end can ask for the outcome later
  // Restarts the operation and marks the connection lost, so each prompt below starts uncancelled
  // with its front end gone.
  auto begin = [&] {
    Op().Begin(request);
    State().ConnectionLost(Clock::Get().MonotonicMs());  // what the end of the slot owner's connection does
  };
  // Closed once for the whole test, so no prompt below can read an answer.
  channel_.Close();
  begin();
  EXPECT_FALSE(State().Cancelado()) << "the end of the connection alone cancels nothing";
  MenuOutcome menu = Menu();
  EXPECT_EQ(menu.item, -1);
  EXPECT_TRUE(State().Cancelado());
  // The library's reason is overwritten with the front end as the cause when a menu finds the
  // front end gone.
  EXPECT_EQ(Op().FailureReason().category, kReasonFrontEnd);

  begin();
  FieldOutcome field = Field();
  // A given-up field reports Digitado false, as a cancelled field does.
  EXPECT_FALSE(field.typed);
  EXPECT_TRUE(State().Cancelado());

  begin();
  TModalResult result = mrYes;
  // A yes/no question also ends the operation; `result` is not checked, only the cancellation.
  Op().KaCliSiTefExibeMsg(opmYesNo, "Confirma?", result);
  EXPECT_TRUE(State().Cancelado());

  begin();
  result = mrYes;
  // A notice needs no answer: the service acknowledges it itself (mrNone). It keeps the reason the
  // library gave and logs the notice text.
  Op().KaCliSiTefExibeMsg(opmExcept, "Transacao negada", result);
  EXPECT_EQ(result, mrNone) << "acknowledged by the service";
  EXPECT_NE(Op().FailureReason().category, kReasonFrontEnd);
  EXPECT_NE(Utf8Log().find("opmExcept: Transacao negada"), std::string::npos);
}

// Only the menu's answer ends its wait: a keepalive text, a request of
// another route, another prompt's answer and a late confirmation leave it
// waiting, and the answer that follows them is taken.
TEST_F(PromptsTest, WhatIsNotTheMenusAnswerLeavesItWaiting) {
  // None of these four messages answers the menu: a keepalive text, a request for another route, a
  // collect answer and a confirmation. Each is consumed in turn before the menu answer.
  for (const char* other : {"ping", R"({"route":"/pinpad/status","type":"status","session_uuid":"X"})",
                            R"({"route":"/transaction","type":"collect","typed":true,"response":"1"})",
                            kConfirmationAnswer}) {
    channel_.Push(other);
  }
  channel_.Push(MenuAnswer("2:Credito"));
  MenuOutcome out = Menu();
  EXPECT_EQ(out.item, 1);
  EXPECT_FALSE(State().Cancelado());
  // Only the other route's request gets a reply (kRoutedReply), and it is handed to the router.
  // The keepalive is neither answered nor logged.
  EXPECT_EQ(channel_.Sent(), (std::vector<std::string>{kMenu, kRoutedReply}));
  EXPECT_EQ(Routed(), std::vector<std::string>{R"({"route":"/pinpad/status","type":"status","session_uuid":"X"})"});
  EXPECT_EQ(Utf8Log().find("ping"), std::string::npos);
}

// A cancellation at a menu asks the question whether or not cancelling is
// allowed at that moment: the library is waiting for this prompt's answer.
TEST_F(PromptsTest, CancelRequestDuringAMenuAsksTheQuestion) {
  // A cancel request for this session arriving while the menu waits. Both values of the permission
  // go through the same path, because the library is blocked on the menu.
  const std::string cancel = R"({"route":"/transaction/cancel","session_uuid":"X","type":"cancellation"})";
  for (bool allowed : {false, true}) {
    State().SetPodeCancelar(allowed);
    channel_.Push(cancel);
    channel_.Push(QuestionAnswer("Não"));
    channel_.Push(MenuAnswer("1:Debito"));
    MenuOutcome out = Menu();
    EXPECT_EQ(out.item, 0);
    EXPECT_FALSE(State().Cancelado());
  }
  // The cancellation form on the "/transaction" route, without a session, also raises the
  // question. "Sim" then cancels with the front end as the reason.
  channel_.Push(R"({"route":"/transaction","type":"cancellation"})");
  channel_.Push(QuestionAnswer("Sim"));
  EXPECT_EQ(Menu().item, -1);
  EXPECT_TRUE(State().Cancelado());
  EXPECT_EQ(Op().FailureReason().category, kReasonFrontEnd);
  // Each "Não" pass sends menu, question and menu again (three messages, twice). The final pass
  // ends after the question, giving eight messages in all.
  EXPECT_EQ(channel_.Sent(),
            (std::vector<std::string>{kMenu, kQuestion, kMenu, kMenu, kQuestion, kMenu, kMenu, kQuestion}));
}

// A menu answer without "response" gets the field error and the menu keeps
// waiting: the valid answer that follows completes it.
TEST_F(PromptsTest, MenuAnswerWithoutResponseGetsTheFieldErrorAndTheMenuWaits) {
  // A menu answer with no "response" member is rejected with the field error, but it does not
  // count as giving up, so no question is asked.
  channel_.Push(R"({"route":"/transaction","type":"menu"})");
  channel_.Push(MenuAnswer("1:Debito"));
  EXPECT_EQ(Menu().item, 0);
  EXPECT_EQ(channel_.Sent(), (std::vector<std::string>{kMenu, FormatErrorMessage("Campo response nao encontrado.")}));
  EXPECT_FALSE(State().Cancelado());
}

TEST_F(PromptsTest, FieldAnswers) {
  channel_.Push(FieldAnswer("true", "1234", "false"));
  FieldOutcome typed = Field();
  EXPECT_EQ(typed.answer, "1234");
  EXPECT_TRUE(typed.typed);
  EXPECT_FALSE(typed.back);

  // Going back sets `back`, leaves `typed` at its starting value and asks no question; the two
  // collects are the only sends.
  channel_.Push(FieldAnswer("false", "", "true"));
  FieldOutcome back = Field();
  EXPECT_TRUE(back.back);
  EXPECT_TRUE(back.typed);
  EXPECT_FALSE(State().Cancelado());
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>(2, kCollect)) << "going back asks nothing";
}

// The same give-up flow as the menu. "Sim" clears typed and cancels; "Não" re-asks the field, and
// the answer "99" is taken as typed.
TEST_F(PromptsTest, FieldGivenUpSimStopsAndNaoAsksTheFieldAgain) {
  channel_.Push(FieldAnswer("false", "", "false"));
  channel_.Push(QuestionAnswer("Sim"));
  FieldOutcome cancelled = Field();
  EXPECT_FALSE(cancelled.typed);
  EXPECT_TRUE(State().Cancelado());
  State().DropCancel();

  channel_.Push(FieldAnswer("false", "", "false"));
  channel_.Push(QuestionAnswer("Não"));
  channel_.Push(FieldAnswer("true", "99", "false"));
  FieldOutcome carried_on = Field();
  EXPECT_TRUE(carried_on.typed);
  EXPECT_EQ(carried_on.answer, "99");
  EXPECT_FALSE(State().Cancelado());
  EXPECT_EQ(channel_.Sent(), (std::vector<std::string>{kCollect, kQuestion, kCollect, kQuestion, kCollect}));
}

// The prompt mirrors the caller's flags: back_menu true and typed false are sent as passed in, and
// tcSeguranca is named "segurança". The answer fills the text but never sets Digitado.
TEST_F(PromptsTest, CollectCarriesFieldKindAndEntryFlags) {
  std::string answer;
  bool typed = false, back = true;
  channel_.Push(FieldAnswer("true", "123", "false"));
  Op().KaCliSiTefObtemCampo("CVV", 3, 4, 514, tcSeguranca, answer, typed, back);
  EXPECT_EQ(channel_.Sent().back(),
            R"({"type":"collect","title":"CVV","minimum_size":3,"maximum_size":4,"field_type":514,"field_operation":"seguran\u00E7a","can_cancel":false,"back_menu":true,"typed":false})");
  EXPECT_EQ(answer, "123");
  EXPECT_FALSE(typed) << "the answer never changes Digitado";
}

// The result starts at 99 in each case, so 99 in the table means the call left it untouched. That
// happens for an unmatched "sim" and for display-only operations, which read nothing.
// opmRemoverMsgCliente sends nothing at all.
TEST_F(PromptsTest, DisplayMessagesByOperation) {
  struct Case {
    TKaCliSiTefOperacaoMensagem op;
    const char* text;
    const char* answer;  // pushed before the call, empty: none expected
    TModalResult result;
    std::vector<std::string> sent;
  } cases[] = {
      {opmOK, "Feito", kConfirmationAnswer, 0,
       {R"({"type":"confirmation","message":"Feito","options":["Ok"],"can_cancel":false})"}},
      {opmYesNo, "Confirma?", R"({"route":"/transaction","type":"question","response":"Sim"})", 6,
       {R"({"type":"question","message":"Confirma?","options":["Sim","N\u00E3o"],"can_cancel":false})"}},
      {opmYesNo, "Confirma?", R"({"route":"/transaction","type":"question","response":"Não"})", 7,
       {R"({"type":"question","message":"Confirma?","options":["Sim","N\u00E3o"],"can_cancel":false})"}},
      {opmYesNoCustom, "Via?", R"({"route":"/transaction","type":"question","response":"Reimprimir"})", 1,
       {R"({"type":"question","message":"Via?","options":["Sim","N\u00E3o","Reimprimir"],"can_cancel":false})"}},
      {opmYesNo, "Confirma?", R"({"route":"/transaction","type":"question","response":"sim"})", 99,
       {R"({"type":"question","message":"Confirma?","options":["Sim","N\u00E3o"],"can_cancel":false})"}},
      {opmExibirMsgOperador, "Aguarde", "", 99,
       {R"({"type":"message","message":"Aguarde","options":[],"can_cancel":false})"}},
      {opmRemoverMsgOperador, "", "", 99, {R"({"type":"message","message":"","options":[],"can_cancel":false})"}},
      {opmExibirMsgCliente, "Insira", "", 99,
       {R"({"type":"message","message":"Insira","options":[],"can_cancel":false})"}},
      {opmRemoverMsgCliente, "x", "", 99, {}},
      {opmQRCode, "Leia", "", 99, {R"({"type":"message","message":"Leia","options":[],"can_cancel":false})"}},
  };
  for (const Case& c : cases) {
    size_t before = channel_.Sent().size();
    // An empty answer text means nothing is pushed, and the call must not read.
    if (*c.answer) channel_.Push(c.answer);
    TModalResult result = 99;
    Op().KaCliSiTefExibeMsg(c.op, c.text, result);
    std::vector<std::string> sent = channel_.Sent();
    // Compares only what this call sent, by slicing from the count taken before it.
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()), c.sent) << c.text;
    EXPECT_EQ(result, c.result) << c.text;
    // Every pushed answer was consumed by its own call, so none leaks into the next case.
    EXPECT_EQ(channel_.Pending(), 0u) << c.text;
    EXPECT_FALSE(State().Cancelado()) << c.text;
  }
}

// The "Sem conexao SiTef" text on an OK message cancels and clears Processando. An opmExcept
// notice cancels too, is sent as a confirmation with no options, and is logged.
TEST_F(PromptsTest, SemConexaoAndExceptMarkTheOperationCancelled) {
  State().SetProcessando(true);
  channel_.Push(kConfirmationAnswer);
  TModalResult result = 0;
  Op().KaCliSiTefExibeMsg(opmOK, "Sem conexao SiTef", result);
  EXPECT_TRUE(State().Cancelado());
  EXPECT_FALSE(State().Processando());

  State().DropCancel();
  channel_.Push(kConfirmationAnswer);
  Op().KaCliSiTefExibeMsg(opmExcept, "Negada pelo autorizador (51)", result);
  EXPECT_TRUE(State().Cancelado());
  EXPECT_EQ(channel_.Sent().back(),
            R"j({"type":"confirmation","message":"Negada pelo autorizador (51)","options":[],"can_cancel":false})j");
  EXPECT_NE(Utf8Log().find("opmExcept: Negada pelo autorizador (51)"), std::string::npos);
}

// A message with no "type" is dropped without any reply: the question goes out once, and the later
// "Não" gives mrNo.
TEST_F(PromptsTest, AnAnswerWithoutTypeIsDroppedAndTheQuestionWaits) {
  channel_.Push(R"({"route":"/transaction","response":"Sim"})");
  channel_.Push(QuestionAnswer("Não"));
  TModalResult result = 5;
  Op().KaCliSiTefExibeMsg(opmYesNo, "Confirma?", result);
  EXPECT_EQ(result, mrNo);
  EXPECT_EQ(channel_.Sent().size(), 1u);
}

// The fake wait advances the manual clock instead of sleeping. The expected list therefore fixes
// how many waits the countdown makes and how it rounds the seconds left, before it ends on the
// plain text, which also becomes UltimaMsg.
TEST_F(PromptsTest, DestaqueViaCountsDownThreeSecondsThenShowsTheText) {
  ManualClock clock(EncodeDateTime({2025, 11, 26, 10, 0, 0, 0}));
  ScopedClock scoped(&clock);
  Tef().OnEsperar = [&clock](int ms) { clock.AdvanceMs(ms); };
  TModalResult result = 0;
  Op().KaCliSiTefExibeMsg(opmDestaqueVia, "Destaque a 1ª Via", result);
  // Unhooked so that later waits on the same TEF object do not move this test's clock.
  Tef().OnEsperar = nullptr;

  std::vector<std::string> expected;
  for (const char* n : {"2", "2", "1", "1", "0", "0", "0"})
    expected.push_back(R"({"type":"message","message":"Destaque a 1\u00AA Via )" + std::string(n) +
                       R"(","options":[],"can_cancel":false})");
  expected.push_back(R"({"type":"message","message":"Destaque a 1\u00AA Via","options":[],"can_cancel":false})");
  EXPECT_EQ(channel_.Sent(), expected);
  EXPECT_EQ(State().UltimaMsg(), "Destaque a 1ª Via");
}

// The QR code goes out without reading any answer; the JSON writer escapes "/" as "\/".
TEST_F(PromptsTest, QrCodeGoesOutAtOnce) {
  Op().KaCliSiTefExibeQRCode("00020126/x");
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{R"({"type":"qrcode","data":"00020126\/x"})"});
  EXPECT_EQ(channel_.Reads(), 0);
}

// can_cancel is announced only when the permission changes. respProcessando leaves it false and
// sends nothing, and the repeated respAguardandoResposta sends one message, not two. Separately, a
// request restarting with reqIniciando clears an earlier cancellation mark.
TEST_F(PromptsTest, ResponseStateAnnouncesOnlyChangesOfThePermission) {
  Op().KaCliSiTefMudaEstadoResp(respProcessando);
  Op().KaCliSiTefMudaEstadoResp(respAguardandoResposta);
  Op().KaCliSiTefMudaEstadoResp(respAguardandoResposta);
  EXPECT_TRUE(State().PodeCancelar());
  Op().KaCliSiTefMudaEstadoResp(respConcluida);
  EXPECT_FALSE(State().PodeCancelar());
  EXPECT_EQ(channel_.Sent(), (std::vector<std::string>{R"({"type":"can_cancel","can_cancel":true})",
                                                        R"({"type":"can_cancel","can_cancel":false})"}));
  State().MarkCancelled();
  Op().KaCliSiTefMudaEstadoReq(reqIniciando);
  EXPECT_FALSE(State().Cancelado());
}

// Each expected text equals the raw value divided by 10^7, rounded to three places: 15000 gives
// 0.0015, which becomes 0.002. Groups of thousands are joined with dots, so 12345675000 shows
// "1.234.568". Subtotal and total to pay report the same amount.
TEST_F(PromptsTest, InfoEcfFormatsAmountsAndReportsThePrinterState) {
  struct Case {
    int64_t raw;
    const char* text;
  } cases[] = {{1892300, "0.189"}, {0, "0.000"}, {99990000, "9.999"}, {12345675000, "1.234.568"},
               {15000, "0.002"}, {-1892300, "-0.189"}};
  for (const Case& c : cases) {
    BeginOperation("", "", c.raw);
    std::string sub, total;
    Op().KaCliSiTefInfoECF(ineSubTotal, sub);
    Op().KaCliSiTefInfoECF(ineTotalAPagar, total);
    EXPECT_EQ(sub, c.text) << c.raw;
    EXPECT_EQ(total, c.text) << c.raw;
  }
  std::string state;
  Op().KaCliSiTefInfoECF(ineEstadoECF, state);
  // With no TEF kind chosen the state is "L"; choosing CliSiTef without initialising it gives "R".
  EXPECT_EQ(state, "L") << "no TEF kind selected yet";
  Tef().SetGPAtual(gpCliSiTef);
  Op().KaCliSiTefInfoECF(ineEstadoECF, state);
  EXPECT_EQ(state, "R") << "CliSiTef selected but not initialised";
}

// Printer, cheque, password and focus events are answered locally: each reports done or its fixed
// flags and sends nothing to the front end.
TEST_F(PromptsTest, PrinterEventsAreReportedDone) {
  int ret = -1;
  Op().KaCliSiTefComandaECF(opeFechaCupom, nullptr, ret);
  EXPECT_EQ(ret, 1);
  ret = -1;
  Op().KaCliSiTefComandaECFAbreVinculado("1", "02", Currency::FromCents(100), ret);
  EXPECT_EQ(ret, 1);
  ret = -1;
  Op().KaCliSiTefComandaECFPagamento("02", Currency::FromCents(100), ret);
  EXPECT_EQ(ret, 1);
  TKaCliSiTefResp resp;
  ret = -1;
  Op().KaCliSiTefComandaImpressao(ret, resp, false);
  EXPECT_EQ(ret, 1);
  std::string answer = "x";
  bool typed = false, back = true, handled = true;
  Op().KaCliSiTefObtemCheque("Cheque", 517, tcString, answer, typed, back);
  EXPECT_TRUE(typed);
  Op().KaCliSiTefObterSenha("Senha", back);
  EXPECT_FALSE(back);
  Op().KaCliSiTefRestauraFocoAplicacao(handled);
  EXPECT_FALSE(handled);
  EXPECT_TRUE(channel_.Sent().empty());
}

}  // namespace
}  // namespace lumora::test
