// The library's interruption poll of the operation in progress: the
// permission to cancel, a cancellation read on the operation's connection,
// interruption also after that connection has gone. (The "/transaction/cancel"
// route is in tests/dispatch/transaction_cancel_test.cpp.)
#include <gtest/gtest.h>

#include "payment_fixture.h"
#include "platform/clock.h"
#include "wire/json_writer.h"

namespace lumora::test {
namespace {

const char* const kCanCancelTrue = R"({"type":"can_cancel","can_cancel":true})";

class CancellationTest : public PaymentFixture {
 protected:
  std::string Utf8Log() const { return LogText(); }
  CancellationTest() { Bind(); }

  bool Poll(const std::string& arquivo = "23") {
    bool interromper = false;
    Op().KaCliSiTefAguardaResp(arquivo, 0, interromper);
    return interromper;
  }
};

TEST_F(CancellationTest, PollAllowsCancellingExceptRightAfterTheCardRemovalText) {
  EXPECT_FALSE(Poll());
  EXPECT_TRUE(State().PodeCancelar());
  EXPECT_FALSE(Poll());  // already allowed: nothing more is sent
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{kCanCancelTrue});

  State().SetPodeCancelar(false);
  State().SetUltimaMsg("Retire o cartao da leitora");
  EXPECT_FALSE(Poll());
  EXPECT_FALSE(State().PodeCancelar());
  State().SetUltimaMsg("");
  EXPECT_FALSE(Poll("arquivo.sts"));
  EXPECT_FALSE(State().PodeCancelar());
  EXPECT_EQ(channel_.Sent().size(), 1u);
}

TEST_F(CancellationTest, PollReadsACancellationWhateverItsRouteAndInterrupts) {
  State().SetProcessando(true);
  State().SetPodeCancelar(true);
  channel_.Push(R"({"route":"/transaction","type":"cancellation"})");
  EXPECT_TRUE(Poll());
  EXPECT_FALSE(State().Cancelado());
  EXPECT_FALSE(State().Processando());
}

TEST_F(CancellationTest, PollDropsACancellationNotAllowedAndKeepsOtherMessages) {
  State().SetUltimaMsg("Retire o cartao da leitora");
  channel_.Push(R"({"route":"/transaction/cancel","type":"cancellation"})");
  EXPECT_FALSE(Poll());
  EXPECT_FALSE(State().Cancelado());
  channel_.Push(R"({"route":"/transaction","type":"menu","response":"1:A"})");
  EXPECT_FALSE(Poll());
  EXPECT_EQ(Op().KeptMessage(), R"({"route":"/transaction","type":"menu","response":"1:A"})");
  EXPECT_EQ(Op().GetClientResponse(TTefOperation::TPrompt::Menu), R"({"route":"\/transaction","type":"menu","response":"1:A"})");
}

// A message without a usable "type" must not escape into the library's
// loop: it is logged (without its text) and dropped, and the poll goes on to
// take the cancellation that follows it.
TEST_F(CancellationTest, PollDropsAMessageWithoutTypeAndGoesOn) {
  State().SetProcessando(true);
  State().SetPodeCancelar(true);
  for (const char* message : {R"({"route":"/transaction","secret":"4111"})", "not json 4111", "[1]"}) {
    SCOPED_TRACE(message);
    channel_.Push(message);
    bool interrupted = true;
    EXPECT_NO_THROW(interrupted = Poll());
    EXPECT_FALSE(interrupted);
    EXPECT_FALSE(Op().ProcessandoMsg());
    EXPECT_FALSE(Op().AguardandoRespCanc());
    EXPECT_TRUE(Op().KeptMessage().empty()) << "not kept as the next answer";
  }
  channel_.Push(R"({"route":"/transaction/cancel","type":"cancellation"})");
  EXPECT_TRUE(Poll());
  const std::string log = Utf8Log();
  EXPECT_EQ(log.find("4111"), std::string::npos) << log;
  EXPECT_NE(log.find("Mensagem sem \"type\" recebida durante a operação TEF: descartada."), std::string::npos) << log;
}

TEST_F(CancellationTest, PollInterruptsWhenTheOperationsConnectionHasGone) {
  channel_.Close();
  State().ConnectionLost(Clock::Get().MonotonicMs());  // what the end of the slot owner's connection does
  EXPECT_TRUE(Poll());
  EXPECT_FALSE(State().Cancelado());
  EXPECT_FALSE(State().Processando());
}

// An operation whose front end can ask for its outcome later (its request
// has an id) is not cancelled by the end of its connection: its polls go on
// without reading until it has been alone for its orphan time-out, and
// never once the library has approved.
TEST_F(CancellationTest, AnOperationThatOutlivesItsConnectionIsInterruptedOnlyAfterItsOrphanTimeOut) {
  for (bool approved : {false, true}) {
    SCOPED_TRACE(approved ? "approved" : "before the approval");
    ManualClock clock(EncodeDateTime({2025, 11, 26, 10, 0, 0, 0}));
    ScopedClock scoped(&clock);
    TFakeChannel channel;
    Bind(&channel);
    TPaymentRequest request;
    request.request_id = "r-1";  // the front end can ask for the outcome later
    Op().Begin(request, 120000);
    if (approved) State().SetConcluido();
    channel.Close();
    State().ConnectionLost(clock.MonotonicMs());
    EXPECT_FALSE(State().Cancelado());
    EXPECT_FALSE(Poll());
    clock.AdvanceMs(119999);
    EXPECT_FALSE(Poll());
    clock.AdvanceMs(1);
    EXPECT_EQ(Poll(), !approved);
    if (!approved) {
      EXPECT_EQ(Op().FailureReason().category, kReasonFrontEnd);
    }
  }
}

// A request of another route read while the library works is handed to the
// router at once, as from another connection, and not kept as the next
// prompt's answer; a message without a route is kept.
TEST_F(CancellationTest, PollAnswersAnotherRouteAtOnce) {
  const std::string other = R"({"route":"/unknown","type":"x","session_uuid":"S1"})";
  channel_.Push(other);
  EXPECT_FALSE(Poll());
  EXPECT_EQ(Routed(), std::vector<std::string>{other});
  EXPECT_EQ(channel_.Sent(), (std::vector<std::string>{kCanCancelTrue, kRoutedReply}));
  EXPECT_TRUE(Op().KeptMessage().empty());
  channel_.Push(R"({"type":"menu","response":"1"})");
  EXPECT_FALSE(Poll());
  EXPECT_EQ(Routed().size(), 1u);
  EXPECT_EQ(Op().KeptMessage(), R"({"type":"menu","response":"1"})");
}

TEST_F(CancellationTest, HandlersAroundTheComponentsCancellation) {
  State().SetProcessando(true);
  TKaCliSiTefResp resp;
  Op().KaCliSiTefAntesCancelarTransacao(resp);
  EXPECT_FALSE(State().Processando());
  TKaCliSiTefRespostasPendentes pendentes;
  Op().KaCliSiTefDepoisCancelarTransacoes(pendentes);
  EXPECT_TRUE(channel_.Sent().empty());
}

}  // namespace
}  // namespace lumora::test
