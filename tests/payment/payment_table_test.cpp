// Whole "/transaction" payments through the real operation and payment code,
// without sockets: the TEF library is a scripted port (its events, in
// order), the front end a fake inbox of answers, the sales API a local HTTPS
// server. Each row: (library script, front-end answers) -> (messages sent,
// one outcome, what the library was told).
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "payment_fixture.h"
#include "platform/settings.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora::test {
namespace {

// ---- The library's events ----
// How the library ends a function it did not approve: its result code, and
// its text shown as the operation's exception (answered by the front end).
bool LibraryEnds(TTefEventSink& sink, int& last_result, int code, const std::string& text) {
  last_result = code;
  TModalResult answer = mrNone;
  sink.KaCliSiTefExibeMsg(opmExcept, text, answer);
  return false;
}
const char* const kCanceledText = "Operação cancelada pelo operador";

TStep Menu(const std::string& title, std::vector<std::string> options) {
  return [=](TTefEventSink& sink, int& last_result) {
    int item = 0;
    bool back = false;
    sink.KaCliSiTefExibeMenu(title, options, item, back);
    return item >= 0 || LibraryEnds(sink, last_result, -2, kCanceledText);
  };
}
TStep Field(const std::string& title) {
  return [=](TTefEventSink& sink, int&) {
    std::string answer;
    bool typed = false, back = false;
    sink.KaCliSiTefObtemCampo(title, 1, 11, 512, tcString, answer, typed, back);
    return !answer.empty();
  };
}
// The library waits for the TEF server and polls for an interruption.
TStep Wait() {
  return [](TTefEventSink& sink, int& last_result) {
    bool stop = false;
    sink.KaCliSiTefAguardaResp("23", 0, stop);
    return !stop || LibraryEnds(sink, last_result, -2, kCanceledText);
  };
}
// The library shows the authoriser's decline, then ends with its code.
TStep Decline(int code, const std::string& text) {
  return [=](TTefEventSink& sink, int& last_result) {
    TModalResult answer = mrNone;
    sink.KaCliSiTefExibeMsg(opmExibirMsgCliente, text, answer);
    return LibraryEnds(sink, last_result, code, "Transacao nao autorizada");
  };
}
// The library approved: a card payment (money moved) or a communication test.
TStep Approve(bool money) {
  return [=](TTefEventSink& sink, int&) {
    auto r = std::make_unique<TKaCliSiTefRespCliSiTef>();
    if (money) {
      r->GravaInformacao(100, "02");
      r->GravaInformacao(105, "20251126114841");
      r->GravaInformacao(134, "000000123");
      r->SetIndiceFPG_ECF("02");
    } else {
      r->GravaInformacao(121, "TESTE DE COMUNICACAO\nOK");
      r->SetIndiceFPG_ECF("110");
    }
    r->ConteudoToProperty();
    TKaCliSiTefRespostasPendentes pendentes;
    pendentes.Add(std::move(r));
    sink.KaCliSiTefDepoisConfirmarTransacoes(pendentes);
    return true;
  };
}

// A handler or the driver fails in the middle of the function.
TStep Throws(const std::string& text) {
  return [=](TTefEventSink&, int&) -> bool { throw std::runtime_error(text); };
}

// ---- The front end's answers ----
const std::string kCancel = R"({"route":"/transaction/cancel","type":"cancellation"})";
std::string MenuAnswer(const std::string& response) {
  return R"({"route":"/transaction","type":"menu","back_menu":"false","response":")" + response + R"("})";
}
std::string Question(const std::string& response) {
  return R"({"route":"/transaction","type":"question","response":")" + response + R"("})";
}
const std::string kTyped = R"({"route":"/transaction","type":"collect","typed":"true","response":"12345678909"})";
const std::string kOk = R"({"route":"/transaction","type":"confirmation"})";

class PaymentTableTest : public PaymentFixture {
 protected:
  PaymentTableTest() : port_(&Script()) {
    server_ = std::make_unique<TRestTestServer>([this](const TRestTestServer::TRequest&) { return reply_; });
    Bind();
  }

  // A "/transaction" of the front end, read as the route reads it, run for
  // sale 7 of company 42. False when it did not start.
  bool Run(const std::string& members) {
    std::optional<TPaymentRequest> request = ReadPaymentRequest(
        *ParseJsonObject(R"({"route":"/transaction","session_uuid":"S1",)" + members + "}"), INT64_MAX);
    EXPECT_TRUE(request);
    return RunPayment(Op(), *request, TSaleContext{7, 42, server_->Url("/api/")}, 120000);
  }

  // Each message sent as its "type", a result as "result:<status>".
  std::vector<std::string> Sent(size_t from) const {
    std::vector<std::string> out;
    const std::vector<std::string> sent = channel_.Sent();
    for (size_t i = from; i < sent.size(); ++i) {
      std::optional<TJson> json = ParseJsonObject(sent[i]);
      std::string type = json ? json->value("type", "") : "?";
      if (type == "result") type += ":" + json->value("status", "");
      out.push_back(type);
    }
    return out;
  }

  TScriptedPort* port_;
  TRestTestServer::TReply reply_;
  std::unique_ptr<TRestTestServer> server_;
};

TEST_F(PaymentTableTest, ScriptAndAnswersGiveMessagesAndOneOutcome) {
  using TReply = TRestTestServer::TReply;
  const TReply registered{200, "OK", R"({"data":9})"};
  const TReply refused{500, "Internal Server Error", R"({"message":"fora do ar"})"};
  struct Case {
    const char* what;
    std::vector<TStep> script;
    std::vector<std::string> answers;
    TReply sales_api;
    std::vector<std::string> sent;
    const char* outcome;
    const char* reason;          // the outcome's reason category ("" for an approval)
    std::vector<bool> confirms;  // what the library was told about its approval
    int pending_cancels;         // pending transactions cancelled after the library returned
  } cases[] = {
      {"card payment approved and registered",
       {Menu("Forma de pagamento", {"Debito", "Credito"}), Approve(true)},
       {MenuAnswer("Credito")},
       registered,
       {"menu", "result:approved"},
       "approved", "", {true}, 0},
      {"the sales API refuses the registration: the approval is undone",
       {Menu("Forma de pagamento", {"Debito", "Credito"}), Approve(true)},
       {MenuAnswer("Debito")},
       refused,
       {"menu", "result:canceled"},
       "canceled", kReasonSalesApi, {false}, 0},
      {"a communication test is confirmed without the sales API",
       {Field("CPF"), Approve(false)},
       {kTyped},
       refused,
       {"collect", "result:approved"},
       "approved", "", {true}, 0},
      {"the operator cancels the menu and stands by it",
       {Menu("Forma de pagamento", {"Debito", "Credito"}), Approve(true)},
       {MenuAnswer(""), Question("Sim"), kOk},
       registered,
       {"menu", "question", "confirmation", "result:canceled"},
       "canceled", kReasonOperator, {}, 1},
      {"the operator takes the cancellation back and chooses",
       {Menu("Forma de pagamento", {"Debito", "Credito"}), Approve(false)},
       {MenuAnswer(""), Question("Não"), MenuAnswer("Debito")},
       refused,
       {"menu", "question", "menu", "result:approved"},
       "approved", "", {true}, 0},
      {"the front end cancels while the library waits",
       {Wait(), Approve(true)},
       {kCancel, kOk},
       registered,
       {"can_cancel", "confirmation", "result:canceled"},
       "canceled", kReasonFrontEnd, {}, 1},
      {"the library waits, then approves: the front end is told it can no longer cancel",
       {Wait(), Approve(true)},
       {},
       registered,
       {"can_cancel", "can_cancel", "result:approved"},
       "approved", "", {true}, 0},
      {"the authoriser declines",
       {Field("CPF"), Decline(51, "Transacao negada: saldo insuficiente")},
       {kTyped, kOk},
       registered,
       {"collect", "message", "confirmation", "result:canceled"},
       "canceled", kReasonDeclined, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port_->script = c.script;
    port_->confirms.clear();
    port_->pending_cancels = 0;
    reply_ = c.sales_api;
    for (const std::string& a : c.answers) channel_.Push(a);
    const size_t before = channel_.Sent().size();
    ASSERT_TRUE(Run(R"("type":"transaction","operation":"3","payer_name":"Ana","transaction_value":"12,50",)"
                    R"("number_of_installments":"2")"));

    EXPECT_EQ(Sent(before), c.sent);
    EXPECT_EQ(channel_.Pending(), 0u) << "every answer read";
    std::optional<TJson> last = ParseJsonObject(channel_.Sent().back());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->value("status", ""), c.outcome);
    const std::string reason = last->contains("reason") ? (*last)["reason"].value("category", "") : "";
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(port_->confirms, c.confirms);
    EXPECT_EQ(port_->pending_cancels, c.pending_cancels);
    ASSERT_FALSE(port_->runs.empty());
    EXPECT_EQ(port_->runs.back().amount, 125000);
    EXPECT_EQ(port_->runs.back().installments, 2);
    EXPECT_EQ(port_->runs.back().document, 7);
    EXPECT_EQ(port_->runs.back().kind, TTefFunction::TKind::Payment);
    EXPECT_EQ(Op().RunningPayment(), nullptr) << "the payment has gone";
  }
}

}  // namespace
}  // namespace lumora::test

namespace lumora::test {
namespace {

// Whatever the library call lets escape, the operation ends with exactly
// one outcome: journaled, then sent, with what was pending cancelled.
TEST_F(PaymentTableTest, AFunctionThatThrowsEndsWithOneOutcomeOnDiskBeforeItIsSent) {
  port_->script = {Menu("Forma de pagamento", {"Debito", "Credito"}), Throws("Falha do driver")};
  channel_.Push(MenuAnswer("Debito"));
  std::vector<std::string> journal_at_result;
  channel_.OnSend([&](const std::string& message) {
    if (message.find(R"("type":"result")") == std::string::npos) return;
    std::optional<TJournalEntry> entry = Journal().Find(42, "throws-1");
    journal_at_result.push_back(entry ? entry->state : "none");
  });
  ASSERT_TRUE(Run(R"("type":"transaction","operation":"3","payer_name":"Ana","transaction_value":"12,50",)"
                  R"("request_id":"throws-1")"));
  EXPECT_EQ(Sent(0), (std::vector<std::string>{"menu", "error", "result:canceled"}));
  EXPECT_EQ(journal_at_result, std::vector<std::string>{"canceled"}) << "the outcome is on disk before it leaves";
  std::optional<TJson> last = ParseJsonObject(channel_.Sent().back());
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["reason"]["category"], kReasonLibrary);
  EXPECT_EQ((*last)["reason"]["text"], "Falha do driver");
  EXPECT_EQ(port_->pending_cancels, 1);
  EXPECT_TRUE(port_->confirms.empty());
  std::optional<TJournalEntry> entry = Journal().Find(42, "throws-1");
  ASSERT_TRUE(entry && entry->result);
  EXPECT_EQ(entry->state, "canceled");
  EXPECT_EQ(*entry->result, *last);
  EXPECT_EQ(Op().RunningPayment(), nullptr);
}

// How the library ends a function it did not approve becomes the outcome's
// reason: its code read as the CliSiTef library means it.
TEST_F(PaymentTableTest, TheLibrarysEndCodeGivesTheOutcomesReason) {
  struct Case {
    int code;
    const char* category;
    bool has_code;  // the reason carries the library's code
  } cases[] = {
      {51, kReasonDeclined, true},       {-5, kReasonCommunication, true}, {-2, kReasonOperator, true},
      {-6, kReasonOperator, true},       {-40, kReasonLibrary, true},      {0, kReasonLibrary, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    port_->script = {Field("CPF"), [&](TTefEventSink& sink, int& last_result) {
                       return LibraryEnds(sink, last_result, c.code, "Fim da funcao");
                     }};
    channel_.Push(kTyped);
    channel_.Push(kOk);
    ASSERT_TRUE(Run(R"("type":"transaction","operation":"3","payer_name":"Ana","transaction_value":"12,50")"));
    std::optional<TJson> last = ParseJsonObject(channel_.Sent().back());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->value("status", ""), "canceled");
    ASSERT_TRUE(last->contains("reason")) << *last;
    EXPECT_EQ((*last)["reason"].value("category", ""), c.category);
    if (c.has_code) {
      EXPECT_EQ((*last)["reason"].value("code", 0), c.code);
    } else {
      EXPECT_FALSE((*last)["reason"].contains("code")) << *last;
    }
    EXPECT_TRUE(port_->confirms.empty());
  }
}

// An approval the library hands over outside any "/transaction" (while it
// starts up for a session, say) is journaled under an id of the service's
// own before its money steps; when that line cannot be written, it is
// undone instead of registered.
TEST_F(PaymentTableTest, AnApprovalOutsideATransactionIsJournaledBeforeAnyMoneyStep) {
  Op().KeepSale(TSaleContext{55, 42, server_->Url("/api/")});
  int last_result = 0;
  Approve(false)(Op(), last_result);
  ASSERT_EQ(port_->confirms, std::vector<bool>{true});
  const std::string journal = Store().content;
  EXPECT_NE(journal.find(R"("request_id":"service:)"), std::string::npos) << journal;
  EXPECT_NE(journal.find(R"("state":"approved")"), std::string::npos) << journal;
  std::optional<TJson> result = ParseJsonObject(channel_.Sent().back());
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["transaction_data"][0]["sale_id"], 55) << "for the last sale";
  EXPECT_EQ(Op().RunningPayment(), nullptr) << "no payment stays running";

  // No journal line, no money step: undone.
  Store().fail = true;
  Approve(false)(Op(), last_result);
  EXPECT_EQ(port_->confirms, (std::vector<bool>{true, false}));
}

// A request that names itself is refused, with nothing started, when its
// journal line cannot be written; one without an id goes on all the same.
TEST_F(PaymentTableTest, ANamedRequestDoesNotStartWithoutItsJournalLine) {
  Store().fail = true;
  port_->script = {Approve(false)};
  EXPECT_FALSE(Run(R"("type":"transaction","operation":"3","payer_name":"Ana","request_id":"r-1")"));
  EXPECT_TRUE(port_->runs.empty());
  EXPECT_TRUE(channel_.Sent().empty());
  EXPECT_TRUE(Run(R"("type":"transaction","operation":"3","payer_name":"Ana")"));
  EXPECT_EQ(port_->runs.size(), 1u);
  EXPECT_EQ(Sent(0), (std::vector<std::string>{"result:approved"})) << "one without an id goes on as it always has";
}

}  // namespace
}  // namespace lumora::test
