// RouteTargeting: session rules, dispatch table, error replies.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "dm_fixture.h"

namespace lumora {
namespace {

const std::string kNoRoute = R"({"type":"error","message":"Campo route nao encontrado."})";
const std::string kNoType = R"({"type":"error","message":"Campo type nao encontrado."})";
const std::string kNoUuid = R"({"type":"error","message":"Campo session_uuid nao encontrado."})";
const std::string kBadSession = R"({"type":"error","message":"Sess\u00E3o inv\u00E1lida."})";
const std::string kBadSessionData = R"({"type":"error","message":"Dados de sess\u00E3o inv\u00E1lidos."})";

class RouterTest : public test::DmSitefTest {
 protected:
  RouterTest() {
    for (const auto& entry : Dm().RouteTable()) {
      std::string route = entry.route;
      Dm().SetRouteHandler(route, [this, route](TDmSitef&, const std::string& content, TSession* session) {
        calls_.push_back(route + (session ? " with session" : " without session"));
        contents_.push_back(content);
        if (content.find("\"boom\"") != std::string::npos) throw std::runtime_error("Falhou: boom");
      });
    }
  }

  // A session check that knows one live session, "S1"; it answers as the
  // real one does otherwise.
  void OneLiveSession() {
    Dm().OnValidateSession = [this](const std::string& content, TSession*& session) {
      ++checks_;
      auto json = ParseJsonObject(content);
      std::string uuid = TDmSitef::GetFieldValue(*json, "session_uuid");
      if (uuid != "S1") {
        Dm().SendClientMessage(TDmSitef::FormatErrorMessage("Sessão inválida."));
        return false;
      }
      session = reinterpret_cast<TSession*>(&live_session_);
      return true;
    };
  }

  std::vector<std::string> calls_, contents_;
  int checks_ = 0;
  int live_session_ = 0;
};

TEST_F(RouterTest, TableHasEveryRouteInOrder) {
  std::vector<std::string> routes;
  for (const auto& entry : Dm().RouteTable()) routes.push_back(entry.route);
  EXPECT_EQ(routes, (std::vector<std::string>{"/session/finish", "/initialize", "/pinpad/status", "/version",
                                              "/transaction", "/transaction/cancel", "/print"}));
  EXPECT_FALSE(Dm().SetRouteHandler("/session/start", nullptr));
  EXPECT_FALSE(Dm().SetRouteHandler("/nowhere", nullptr));
}

TEST_F(RouterTest, MessagesAreRoutedByTheirRules) {
  OneLiveSession();
  struct Case {
    const char* message;
    std::vector<std::string> sent;
    std::vector<std::string> calls;
    int checks;
  } cases[] = {
      {R"({"route":"/version"})", {}, {"/version without session"}, 0},
      {R"({"route":"/print","session_uuid":"bad"})", {}, {"/print without session"}, 0},
      {R"({"route":"/transaction","type":"confirmation"})", {}, {"/transaction without session"}, 0},
      {R"({"route":"/transaction"})", {kNoType}, {}, 0},
      {R"({"route":"/transaction","type":"payment","session_uuid":"S1"})", {}, {"/transaction with session"}, 1},
      {R"({"route":"/transaction","type":"payment","session_uuid":"S2"})", {kBadSession}, {}, 1},
      {R"({"route":"/transaction","type":"payment"})", {kNoUuid}, {}, 1},
      {R"({"route":"/pinpad/status","session_uuid":"S1"})", {}, {"/pinpad/status with session"}, 1},
      {R"({"route":"/session/finish","session_uuid":"S1","type":"session"})", {}, {"/session/finish with session"}, 1},
      {R"({"route":"/initialize","session_uuid":"S1"})", {}, {"/initialize with session"}, 1},
      {R"({"route":"/transaction/cancel","session_uuid":"S1","type":"cancellation"})",
       {}, {"/transaction/cancel with session"}, 1},
      {R"({"route":"/unknown","session_uuid":"S1"})", {}, {}, 1},
      {R"({"route":"/unknown"})", {kNoUuid}, {}, 1},
      {R"({"route":"/Version"})", {kNoUuid}, {}, 1},
      {R"({"route":"/version","route":"/print"})", {}, {"/version without session"}, 0},
      {R"({"route":"/version","x":"boom"})", {R"({"type":"error","message":"Falhou: boom"})"},
       {"/version without session"}, 0},
      {R"({})", {kNoRoute}, {}, 0},
      {R"({"Route":"/version"})", {kNoRoute}, {}, 0},
      {R"([{"route":"/version"}])", {}, {}, 0},
      {R"("/version")", {}, {}, 0},
      {"route=/version", {}, {}, 0},
      {"", {}, {}, 0},
  };
  for (const auto& c : cases) {
    test::TFakeChannel channel;
    TScopedClientChannel current(&channel);
    calls_.clear();
    checks_ = 0;
    Dm().RouteTargeting(c.message, &channel);
    EXPECT_EQ(channel.Sent(), c.sent) << c.message;
    EXPECT_EQ(calls_, c.calls) << c.message;
    EXPECT_EQ(checks_, c.checks) << c.message;
  }
}

TEST_F(RouterTest, HandlersGetTheRequestText) {
  const std::string message = R"({"route":"/version","type":"version","x":"Transa\u00e7\u00e3o"})";
  Dm().RouteTargeting(message, &channel_);
  ASSERT_EQ(contents_.size(), 1u);
  EXPECT_EQ(contents_[0], message);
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
    TScopedClientChannel current(&channel);
    calls_.clear();
    Dm().RouteTargeting(c.message, &channel);
    EXPECT_EQ(channel.Sent(), std::vector<std::string>{c.reply}) << c.message;
    EXPECT_TRUE(calls_.empty()) << c.message;
  }
}

TEST_F(RouterTest, SessionStartGoesToItsHookAndHidesItsErrors) {
  TClientChannel* seen = nullptr;
  std::string config;
  Dm().OnCreateSession = [&](const std::string& pConfig, TClientChannel* pIdContext) {
    seen = pIdContext;
    config = pConfig;
    if (pConfig.find("bad") != std::string::npos) throw std::runtime_error("detalhe interno");
    Dm().SendClientMessage(R"({"type":"session"})");
  };
  Dm().RouteTargeting(R"({"route":"/session/start","type":"session","token":"t"})", &channel_);
  EXPECT_EQ(seen, &channel_);
  EXPECT_EQ(config, R"({"route":"/session/start","type":"session","token":"t"})");
  Dm().RouteTargeting(R"({"route":"/session/start","token":"bad"})", &channel_);
  EXPECT_EQ(channel_.Sent(), (std::vector<std::string>{R"({"type":"session"})", kBadSessionData}));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RouterTest, SessionStartWithoutItsHandlerAnswersNothing) {
  Dm().OnCreateSession = nullptr;
  Dm().RouteTargeting(R"({"route":"/session/start"})", &channel_);
  EXPECT_TRUE(channel_.Sent().empty());
}

TEST_F(RouterTest, RouteWithoutHandlerAnswersNothing) {
  Dm().SetRouteHandler("/version", nullptr);
  Dm().RouteTargeting(R"({"route":"/version"})", &channel_);
  EXPECT_TRUE(channel_.Sent().empty());
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RouterTest, ErrorOfTheSessionCheckIsAnswered) {
  Dm().OnValidateSession = [](const std::string&, TSession*&) -> bool { throw std::runtime_error("Erro X"); };
  Dm().RouteTargeting(R"({"route":"/initialize"})", &channel_);
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{R"({"type":"error","message":"Erro X"})"});
  EXPECT_TRUE(calls_.empty());
}

TEST_F(RouterTest, RepliesGoToTheCallingThreadsConnection) {
  test::TFakeChannel other;
  std::thread t([&] {
    TScopedClientChannel current(&other);
    Dm().RouteTargeting("{}", &other);
  });
  t.join();
  Dm().RouteTargeting(R"({"route":"/unknown"})", &channel_);
  EXPECT_EQ(other.Sent(), std::vector<std::string>{kNoRoute});
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{kNoUuid});
}

}  // namespace
}  // namespace lumora
