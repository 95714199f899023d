// Session start, check and "/initialize" through the router with a fake
// connection, for what a WebSocket client cannot reach or needs no library:
// a TEF operation running on another connection, a session finished while a
// handler holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "dm_fixture.h"
#include "platform/codepage.h"
#include "token/jwt.h"

namespace lumora {
namespace {

const char* kClaims =
    R"({"secctional_code":"1009","ip_address":"127.0.0.1","store_code":"00000000","additional_parameters":"",)"
    R"("operator":"op","sale_id":5,"company_id":6,"callback_url":"https:\/\/x\/"})";

class SessionStartTest : public test::DmSitefTest {
 protected:
  std::string StartRequest() const {
    return std::string(R"({"route":"/session/start","type":"session","token":")") +
           GenerateJWT(SharedTokenKey(), kClaims) + "\"}";
  }
};

TEST_F(SessionStartTest, AStartWhileAnotherTefOperationRunsChangesNothing) {
  Dm().Slot().SetBusyWaitMs(0);
  test::TFakeChannel paying;
  ASSERT_TRUE(Dm().Slot().Begin(&paying));  // another connection's payment
  Dm().RouteTargeting(StartRequest(), &channel_);
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{
                                 R"({"type":"error","message":"Opera\u00E7\u00E3o TEF em andamento."})"});
  // The service log is written in Windows-1252.
  EXPECT_NE(AnsiToUtf8(LogText()).find("Erro ao iniciar sessão: Operação TEF em andamento."), std::string::npos);
  EXPECT_EQ(Dm().Sessions().Count(), 0u);
  EXPECT_EQ(Dm().Operation().LastSale().fVenda_Id, 0);
  EXPECT_EQ(Tef().TEF(), nullptr);  // no driver selected: the library was not touched
  EXPECT_TRUE(Dm().Slot().Running());    // the other operation still owns the slot
  Dm().Slot().End(&paying);
}

TEST_F(SessionStartTest, InitializeWhileAnotherTefOperationRunsIsRefused) {
  Dm().Slot().SetBusyWaitMs(0);
  Dm().Sessions().AddItem("S1", 1e6, &channel_);
  test::TFakeChannel paying;
  ASSERT_TRUE(Dm().Slot().Begin(&paying));
  Dm().RouteTargeting(R"({"route":"/initialize","session_uuid":"S1","type":"initialize"})", &channel_);
  EXPECT_EQ(channel_.Sent(),
            std::vector<std::string>{R"({"type":"error","message":"Erro ao conectar com servidor TEF: )"
                                     R"(Opera\u00E7\u00E3o TEF em andamento."})"});
  EXPECT_TRUE(Dm().Slot().Running());
  Dm().Slot().End(&paying);
}

TEST_F(SessionStartTest, InitializeWaitsForAnOperationThatEnds) {
  Dm().Sessions().AddItem("S1", 1e6, &channel_);
  std::atomic<bool> began{false};
  std::thread other([&] {
    test::TFakeChannel other_channel;
    const bool claimed = Dm().Slot().Begin(&other_channel);
    EXPECT_TRUE(claimed);
    began = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (claimed) Dm().Slot().End(&other_channel);
  });
  while (!began) std::this_thread::yield();
  // The library cannot be initialised here (no library in the tree): what
  // matters is that the request got past the slot.
  Dm().RouteTargeting(R"({"route":"/initialize","session_uuid":"S1","type":"initialize"})", &channel_);
  other.join();
  ASSERT_EQ(channel_.Sent().size(), 1u);
  EXPECT_EQ(channel_.Sent()[0].find("em andamento"), std::string::npos) << channel_.Sent()[0];
  EXPECT_FALSE(Dm().Slot().Running());
}

// A finish whose reply cannot be written answers with the error, and leaves
// alone the operation that another connection runs: clearing its flag would
// let a second operation start beside it.
TEST_F(SessionStartTest, AFailedFinishLeavesAnotherConnectionsOperationRunning) {
  class TFirstSendFails : public test::TFakeChannel {
   public:
    void SendClientMessage(const std::string& message) override {
      if (failed_++ == 0) throw EClientChannelError("gone");
      test::TFakeChannel::SendClientMessage(message);
    }

   private:
    int failed_ = 0;
  } finishing;
  Dm().Sessions().AddItem("S1", 1e6, &finishing);
  ASSERT_TRUE(Dm().Slot().Begin(&channel_));  // another connection's payment
  ASSERT_TRUE(Dm().Operation().State().Processando());
  Dm().RouteTargeting(R"({"route":"/session/finish","session_uuid":"S1","type":"session"})", &finishing);
  ASSERT_EQ(finishing.Sent().size(), 1u);
  EXPECT_NE(finishing.Sent()[0].find(R"("type":"error")"), std::string::npos) << finishing.Sent()[0];
  EXPECT_TRUE(Dm().Operation().State().Processando());
  EXPECT_TRUE(Dm().Slot().Running());
  EXPECT_FALSE(Dm().Slot().Begin(&finishing)) << "no second operation beside the first";
  Dm().Slot().End(&channel_);
}

// "/session/finish" answers first and then removes the session it was handed:
// another connection finishes the session in between, and the session the
// handler holds is still there to read.
TEST_F(SessionStartTest, ASessionHeldByAHandlerOutlivesItsFinishElsewhere) {
  Dm().Sessions().AddItem("S1", 1e6, &channel_);
  Dm().Sessions().AddItem("S2", 1e6, &channel_);
  channel_.OnSend([this](const std::string&) { Dm().Sessions().DeleteItem("S1"); });
  Dm().RouteTargeting(R"({"route":"/session/finish","type":"session","session_uuid":"S1"})", &channel_);
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{R"({"type":"session","status":"finished",)"
                                                      R"("message":"Sess\u00E3o finalizada com sucesso."})"});
  ASSERT_EQ(Dm().Sessions().Count(), 1u);
  EXPECT_NE(Dm().Sessions().GetSession("S2"), nullptr) << "only the finished session left";
}

// "/version" reads the library's folder while session starts on another
// connection set it (ThreadSanitizer, in test.sh, checks the two take turns).
TEST_F(SessionStartTest, VersionWhileSessionsStartOnAnotherConnection) {
  std::atomic<bool> starts_done{false};
  std::thread starter([&] {
    test::TFakeChannel other;
    for (int i = 0; i < 10; ++i) Dm().RouteTargeting(StartRequest(), &other);
    starts_done = true;
  });
  int asked = 0;
  while (!starts_done || asked < 10) {
    Dm().RouteTargeting(R"({"route":"/version","type":"version","category":"clisitef_dll"})", &channel_);
    ++asked;
  }
  starter.join();
  const std::vector<std::string> replies = channel_.Sent();
  ASSERT_EQ(replies.size(), static_cast<size_t>(asked));
  for (const std::string& r : replies) {
    EXPECT_TRUE(r.rfind(R"({"type":"version","category":"clisitef_dll",)", 0) == 0 ||
                r.rfind(R"({"type":"error",)", 0) == 0)
        << r;
  }
}

}  // namespace
}  // namespace lumora
