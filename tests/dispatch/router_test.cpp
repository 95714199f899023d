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

// The data module with every route handler and the session check replaced
// by recorders: what the router calls, with which session and request.
class TRecordingDm : public TDmSitef {
 public:
  using TDmSitef::TDmSitef;

  void CreateSession(const TClientRequest& r) override {
    session_channel = r.channel;
    session_config = r.json;
    if (r.json.dump().find("bad") != std::string::npos) throw std::runtime_error("detalhe interno");
    SendClientMessage(r.channel, R"({"type":"session"})");
  }
  std::shared_ptr<TSession> ValidateSession(const TJson& pContent, TClientChannel* pIdContext) override {
    if (validate_throws) throw std::runtime_error("Erro X");
    if (!one_live_session) return TDmSitef::ValidateSession(pContent, pIdContext);
    ++checks;
    if (GetFieldValue(pContent, "session_uuid") != "S1") {
      SendClientMessage(pIdContext, FormatErrorMessage("Sessão inválida."));
      return nullptr;
    }
    return live_session;
  }
  void FinishSession(const TClientRequest& r) override { Record("/session/finish", r); }
  void InitializeSiTef(const TClientRequest& r) override { Record("/initialize", r); }
  void CheckPinpad(const TClientRequest& r) override { Record("/pinpad/status", r); }
  void CheckFileVersion(const TClientRequest& r) override { Record("/version", r); }
  void StartTransaction(const TClientRequest& r) override { Record("/transaction", r); }
  void CancelTransactionInProgress(const TJson& j) override {
    // The router hands a cancellation over without its session, once checked.
    Record("/transaction/cancel", TClientRequest{j, nullptr, live_session});
  }
  void Print(const TClientRequest& r) override { Record("/print", r); }

  std::vector<std::string> calls;
  std::vector<TJson> requests;
  std::vector<TClientChannel*> channels;  // of each handler's request
  int checks = 0;
  std::shared_ptr<TSession> live_session = std::make_shared<TSession>(nullptr, "S1", 1e6);
  bool one_live_session = false;
  bool validate_throws = false;
  TClientChannel* session_channel = nullptr;
  TJson session_config;

 private:
  void Record(const std::string& route, const TClientRequest& r) {
    calls.push_back(route + (r.session ? " with session" : " without session"));
    requests.push_back(r.json);
    channels.push_back(r.channel);
    if (r.json.dump().find("\"boom\"") != std::string::npos) throw std::runtime_error("Falhou: boom");
  }
};

class RouterTest : public test::DmSitefTestOf<TRecordingDm> {
 protected:
  // A session check that knows one live session, "S1"; it answers as the
  // real one does otherwise.
  void OneLiveSession() { Dm().one_live_session = true; }
};

TEST_F(RouterTest, MessagesAreRoutedByTheirRules) {
  OneLiveSession();
  struct Case {
    const char* message;
    std::vector<std::string> sent;
    std::vector<std::string> calls;
    int checks;
  } cases[] = {
      {R"({"route":"/version","type":"version"})", {}, {"/version without session"}, 0},
      {R"({"route":"/print","session_uuid":"bad"})", {}, {"/print without session"}, 0},
      {R"({"route":"/transaction","type":"confirmation"})", {}, {"/transaction without session"}, 0},
      {R"({"route":"/transaction"})", {kNoType}, {}, 0},
      {R"({"route":"/transaction","type":"payment","session_uuid":"S1"})", {}, {"/transaction with session"}, 1},
      {R"({"route":"/transaction","type":"payment","session_uuid":"S2"})", {kBadSession}, {}, 1},
      {R"({"route":"/transaction","type":"payment"})", {kNoUuid}, {}, 1},
      {R"({"route":"/pinpad/status","session_uuid":"S1","type":"status"})", {}, {"/pinpad/status with session"}, 1},
      {R"({"route":"/session/finish","session_uuid":"S1","type":"session"})", {}, {"/session/finish with session"}, 1},
      {R"({"route":"/initialize","session_uuid":"S1","type":"initialize"})", {}, {"/initialize with session"}, 1},
      {R"({"route":"/transaction/cancel","session_uuid":"S1","type":"cancellation"})",
       {}, {"/transaction/cancel with session"}, 1},
      {R"({"route":"/unknown","session_uuid":"S1"})", {}, {}, 1},
      {R"({"route":"/unknown"})", {kNoUuid}, {}, 1},
      {R"({"route":"/Version"})", {kNoUuid}, {}, 1},
      {R"({"route":"/version","route":"/print","type":"version"})", {}, {"/version without session"}, 0},
      {R"({"route":"/version","type":"version","x":"boom"})", {R"({"type":"error","message":"Falhou: boom"})"},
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
    Dm().calls.clear();
    Dm().checks = 0;
    Dm().RouteTargeting(c.message, &channel);
    EXPECT_EQ(channel.Sent(), c.sent) << c.message;
    EXPECT_EQ(Dm().calls, c.calls) << c.message;
    EXPECT_EQ(Dm().checks, c.checks) << c.message;
  }
}

TEST_F(RouterTest, HandlersGetTheParsedRequest) {
  const std::string message = R"({"route":"/version","type":"version","x":"Transa\u00e7\u00e3o"})";
  Dm().RouteTargeting(message, &channel_);
  ASSERT_EQ(Dm().requests.size(), 1u);
  EXPECT_EQ(Dm().requests[0], *ParseJsonObject(message));
  EXPECT_EQ(Dm().requests[0]["x"], "Transa\u00e7\u00e3o");
}

TEST_F(RouterTest, TypeIsCheckedBeforeTheHandler) {
  OneLiveSession();
  struct Case {
    const char* message;
    std::vector<std::string> sent;
  } cases[] = {
      {R"({"route":"/version","type":"Version"})", {TDmSitef::FormatErrorMessage("Campo type diferente de version.")}},
      {R"({"route":"/pinpad/status","session_uuid":"S1","type":"pinpad"})",
       {TDmSitef::FormatErrorMessage("Campo type diferente de pinpad.")}},
      {R"({"route":"/session/finish","session_uuid":"S1","type":"x"})",
       {TDmSitef::FormatErrorMessage("Campo type diferente de session.")}},
      {R"({"route":"/initialize","session_uuid":"S1","type":"init"})",
       {TDmSitef::FormatErrorMessage("Campo type diferente de initialize.")}},
      {R"({"route":"/initialize","session_uuid":"S1"})", {kNoType}},
      // Another type of cancellation is ignored.
      {R"({"route":"/transaction/cancel","session_uuid":"S1","type":"cancel"})", {}},
  };
  for (const auto& c : cases) {
    test::TFakeChannel channel;
    Dm().calls.clear();
    Dm().RouteTargeting(c.message, &channel);
    EXPECT_EQ(channel.Sent(), c.sent) << c.message;
    EXPECT_TRUE(Dm().calls.empty()) << c.message;
  }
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
    Dm().calls.clear();
    Dm().RouteTargeting(c.message, &channel);
    EXPECT_EQ(channel.Sent(), std::vector<std::string>{c.reply}) << c.message;
    EXPECT_TRUE(Dm().calls.empty()) << c.message;
  }
}

TEST_F(RouterTest, SessionStartGoesToItsHandlerAndHidesItsErrors) {
  Dm().RouteTargeting(R"({"route":"/session/start","type":"session","token":"t"})", &channel_);
  EXPECT_EQ(Dm().session_channel, &channel_);
  EXPECT_EQ(Dm().session_config, *ParseJsonObject(R"({"route":"/session/start","type":"session","token":"t"})"));
  Dm().RouteTargeting(R"({"route":"/session/start","token":"bad"})", &channel_);
  EXPECT_EQ(channel_.Sent(), (std::vector<std::string>{R"({"type":"session"})", kBadSessionData}));
  EXPECT_TRUE(Dm().calls.empty());
}

TEST_F(RouterTest, ErrorOfTheSessionCheckIsAnswered) {
  Dm().validate_throws = true;
  Dm().RouteTargeting(R"({"route":"/initialize"})", &channel_);
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{R"({"type":"error","message":"Erro X"})"});
  EXPECT_TRUE(Dm().calls.empty());
}

// Replies go to the connection the request came from, and the handler's
// request names it, whichever thread routes it.
TEST_F(RouterTest, RepliesAndHandlersGetTheRequestsConnection) {
  test::TFakeChannel other;
  std::thread t([&] {
    Dm().RouteTargeting("{}", &other);
    Dm().RouteTargeting(R"({"route":"/version","type":"version"})", &other);
  });
  t.join();
  Dm().RouteTargeting(R"({"route":"/unknown"})", &channel_);
  EXPECT_EQ(other.Sent(), std::vector<std::string>{kNoRoute});
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{kNoUuid});
  EXPECT_EQ(Dm().channels, std::vector<TClientChannel*>{&other});
}

}  // namespace
}  // namespace lumora
