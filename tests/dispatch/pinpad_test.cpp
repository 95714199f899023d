// Route "/pinpad/status" through the router (a session check that knows one
// session): request checks, the TEF operation slot it takes and gives back,
// and the error reply when the library cannot be initialised. The answers of
// the library itself are covered end to end with the stand-in library.
#include <gtest/gtest.h>

#include <thread>

#include "dm_fixture.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora {
namespace {

std::string Error(const std::string& text) { return FormatErrorMessage(text); }

class PinpadRouteTest : public test::DmSitefTest {
 protected:
  PinpadRouteTest() {
    Dm().Sessions().AddItem("S1", 1e6, &channel_);  // a live session
    // No library where the driver looks: initialisation fails.
    DriverCliSiTef(Tef())->SetPathDLL(dir_.path() + "nowhere/");
  }

  std::vector<std::string> Send(const std::string& message) {
    size_t before = channel_.Sent().size();
    Dm().RouteTargeting(message, &channel_);
    std::vector<std::string> sent = channel_.Sent();
    return std::vector<std::string>(sent.begin() + before, sent.end());
  }
};

const std::string kStatus = R"({"route":"/pinpad/status","type":"status","session_uuid":"S1"})";
const std::string kInitFailed = Error("Erro ao verificar pinpad: Erro ao conectar com servidor TEF");

TEST_F(PinpadRouteTest, RefusesWrongRequests) {
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {R"({"route":"/pinpad/status","type":"pinpad","session_uuid":"S1"})", Error("Campo type diferente de pinpad.")},
      {R"({"route":"/pinpad/status","type":"Status","session_uuid":"S1"})", Error("Campo type diferente de pinpad.")},
      {R"({"route":"/pinpad/status","session_uuid":"S1"})", Error("Campo type nao encontrado.")},
      {R"({"route":"/pinpad/status","type":"status","session_uuid":"S2"})", Error("Sessão inválida.")},
  };
  for (const Case& c : cases) EXPECT_EQ(Send(c.request), std::vector<std::string>{c.reply}) << c.request;
  EXPECT_FALSE(Dm().Slot().Running());
}

// A library that cannot be initialised is answered with the component's
// error, and the operation slot is free again afterwards.
TEST_F(PinpadRouteTest, InitialisationFailureIsAnsweredAndFreesTheSlot) {
  EXPECT_EQ(Send(kStatus), std::vector<std::string>{kInitFailed});
  EXPECT_FALSE(Dm().Operation().State().Processando());
  EXPECT_FALSE(Dm().Slot().Running());
  EXPECT_EQ(Send(kStatus), std::vector<std::string>{kInitFailed});
}

// While another connection's TEF operation holds the slot, the request is
// dropped without an answer and the other operation keeps the slot.
TEST_F(PinpadRouteTest, NoAnswerWhileAnotherOperationRuns) {
  test::TFakeChannel other;
  std::thread payment([&] { ASSERT_TRUE(Dm().Slot().Begin(&other)); });
  payment.join();
  EXPECT_TRUE(Send(kStatus).empty());
  EXPECT_TRUE(Dm().Slot().Running());
  EXPECT_TRUE(Dm().Operation().State().Processando());

  // A time-out of the payment's wait clears fProcessando while its handler
  // still runs: the slot still keeps the check out.
  Dm().Operation().State().SetProcessando(false);
  EXPECT_TRUE(Send(kStatus).empty());
  EXPECT_TRUE(Dm().Slot().Running());

  Dm().Slot().End(&other);
  EXPECT_EQ(Send(kStatus), std::vector<std::string>{kInitFailed});
  EXPECT_TRUE(other.Sent().empty());
}

// A connection that has gone cannot take the answer: the error of the write
// reaches the caller, and the slot is given back all the same.
TEST_F(PinpadRouteTest, SlotIsFreedWhenTheAnswerCannotBeSent) {
  class TBrokenChannel : public test::TFakeChannel {
   public:
    void SendClientMessage(const std::string&) override { throw EClientChannelError("gone"); }
  } broken;
  EXPECT_THROW(Dm().RouteTargeting(kStatus, &broken), EClientChannelError);
  EXPECT_FALSE(Dm().Slot().Running());
  EXPECT_FALSE(Dm().Operation().State().Processando());
}

}  // namespace
}  // namespace lumora
