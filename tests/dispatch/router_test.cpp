// RouteTargeting: session rules, the route table, error replies. Each route's
// own handler runs, so which one ran shows in what the connection got.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "dispatch/error_texts.h"
#include "dm_fixture.h"
#include "platform/codepage.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora {
namespace {

std::string Error(const std::string& text) { return FormatErrorMessage(text); }
const std::string kNoRoute = Error("Campo route nao encontrado.");
const std::string kNoType = Error("Campo type nao encontrado.");
const std::string kNoUuid = Error("Campo session_uuid nao encontrado.");
const std::string kBadSession = Error("Sessão inválida.");
const std::string kVersionNoCategory = Error("Erro ao verificar versão: Campo category nao encontrado.");
const std::string kFinished =
    R"({"type":"session","status":"finished","message":"Sess\u00E3o finalizada com sucesso."})";

// One live session, "S1", and no TEF library where the driver looks.
class RouterTest : public test::DmSitefTest {
 protected:
  RouterTest() { DriverCliSiTef(Tef())->SetPathDLL(dir_.path() + "nowhere/"); }
  std::vector<std::string> Route(const std::string& message) {
    if (!Dm().Sessions().GetSession("S1")) Dm().Sessions().AddItem("S1", 1e6, nullptr);
    test::TFakeChannel channel;
    Dm().RouteTargeting(message, &channel);
    return channel.Sent();
  }
};

TEST_F(RouterTest, MessagesAreRoutedByTheirRules) {
  struct Case {
    const char* message;
    std::vector<std::string> sent;
  } cases[] = {
      // Routes without a session, whatever session they name.
      {R"({"route":"/version","type":"version","session_uuid":"S2"})", {kVersionNoCategory}},
      {R"({"route":"/transaction","type":"confirmation","session_uuid":"S2"})", {}},
      {R"({"route":"/print","type":"print","session_uuid":"S2"})", {Error("Campo data nao encontrado.")}},
      // Routes with one.
      {R"({"route":"/transaction"})", {kNoType}},
      {R"({"route":"/transaction","type":"payment","session_uuid":"S1"})",
       {Error("O campo type diferente de transaction")}},
      {R"({"route":"/transaction","type":"payment","session_uuid":"S2"})", {kBadSession}},
      {R"({"route":"/transaction","type":"payment"})", {kNoUuid}},
      {R"({"route":"/pinpad/status","session_uuid":"S1","type":"status"})",
       {Error("Erro ao verificar pinpad: Erro ao conectar com servidor TEF")}},
      {R"({"route":"/initialize","session_uuid":"S1","type":"initialize"})",
       {Error("Erro ao conectar com servidor TEF: Erro ao conectar com servidor TEF")}},
      {R"({"route":"/transaction/status","session_uuid":"S1","type":"status"})",
       {Error("Campo request_id nao encontrado.")}},
      {R"({"route":"/transaction/cancel","session_uuid":"S1","type":"cancellation"})", {}},
      {R"({"route":"/session/finish","session_uuid":"S1","type":"session"})", {kFinished}},
      // A route outside the table needs a session and gets no answer.
      {R"({"route":"/unknown","session_uuid":"S1"})", {}},
      {R"({"route":"/unknown"})", {kNoUuid}},
      {R"({"route":"/Version"})", {kNoUuid}},
      {R"({"route":"/version","route":"/print","type":"version"})", {kVersionNoCategory}},
      // Not a request.
      {R"({})", {kNoRoute}},
      {R"({"Route":"/version"})", {kNoRoute}},
      {R"([{"route":"/version"}])", {}},
      {R"("/version")", {}},
      {"route=/version", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Route(c.message), c.sent) << c.message;
  // The cancellation reached the operation (nothing to cancel: none runs).
  EXPECT_NE(AnsiToUtf8(LogText()).find("Entrou no cancelamento.\r\n] Não pode cancelar"), std::string::npos);
}

TEST_F(RouterTest, TypeIsCheckedBeforeTheHandler) {
  struct Case {
    const char* message;
    std::vector<std::string> sent;
  } cases[] = {
      {R"({"route":"/version","type":"Version"})", {Error("Campo type diferente de version.")}},
      {R"({"route":"/pinpad/status","session_uuid":"S1","type":"pinpad"})", {Error("Campo type diferente de pinpad.")}},
      {R"({"route":"/session/finish","session_uuid":"S1","type":"x"})", {Error("Campo type diferente de session.")}},
      {R"({"route":"/initialize","session_uuid":"S1","type":"init"})", {Error("Campo type diferente de initialize.")}},
      {R"({"route":"/initialize","session_uuid":"S1"})", {kNoType}},
      {R"({"route":"/transaction/status","session_uuid":"S1","type":"x"})",
       {Error("Campo type diferente de status.")}},
      // Another type of cancellation is ignored.
      {R"({"route":"/transaction/cancel","session_uuid":"S1","type":"cancel"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Route(c.message), c.sent) << c.message;
  EXPECT_EQ(Dm().Sessions().Count(), 1u) << "no finish ran";
  EXPECT_EQ(AnsiToUtf8(LogText()).find("Entrou no cancelamento."), std::string::npos);
}

TEST_F(RouterTest, WithoutSessionsEveryRouteThatNeedsOneIsRefused) {
  struct Case {
    const char* message;
    std::string reply;
  } cases[] = {
      {R"({"route":"/initialize","session_uuid":"0F6E1C2A-0000-4000-8000-000000000000"})", kBadSession},
      {R"({"route":"/transaction","type":"payment","session_uuid":""})", kBadSession},
      {R"({"route":"/unknown","session_uuid":1})", kBadSession},
      {R"({"route":"/pinpad/status"})", kNoUuid},
  };
  for (const auto& c : cases) {
    test::TFakeChannel channel;
    Dm().RouteTargeting(c.message, &channel);
    EXPECT_EQ(channel.Sent(), std::vector<std::string>{c.reply}) << c.message;
  }
}

// What a handler lets escape is answered by the router: with the route's
// fixed text where the table names one (a session start shows no detail),
// else with its own. Here the connection refuses the first sends.
TEST_F(RouterTest, WhatAHandlerLetsEscapeIsAnswered) {
  struct Case {
    const char* message;
    int failing_sends;
    std::string reply;
  } cases[] = {
      {R"({"route":"/session/start","type":"session","token":"t"})", 2, Error("Dados de sessão inválidos.")},
      {R"({"route":"/version","type":"version","category":"service_exe"})", 1, Error("detalhe interno")},
  };
  for (const auto& c : cases) {
    test::TFakeChannel channel;
    int failing = c.failing_sends;
    channel.OnSend([&failing](const std::string&) {
      if (failing-- > 0) throw std::runtime_error("detalhe interno");
    });
    Dm().RouteTargeting(c.message, &channel);
    EXPECT_EQ(channel.Sent(), std::vector<std::string>{c.reply}) << c.message;
  }
}

// Replies go to the connection the request came from, whichever thread
// routes it.
TEST_F(RouterTest, RepliesGoToTheRequestsConnection) {
  test::TFakeChannel other;
  std::thread t([&] {
    Dm().RouteTargeting("{}", &other);
    Dm().RouteTargeting(R"({"route":"/version","type":"version"})", &other);
  });
  t.join();
  Dm().RouteTargeting(R"({"route":"/unknown"})", &channel_);
  EXPECT_EQ(other.Sent(), (std::vector<std::string>{kNoRoute, kVersionNoCategory}));
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{kNoUuid});
}

}  // namespace
}  // namespace lumora
