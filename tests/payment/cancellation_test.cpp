// Cancelling the operation in progress: the request's rules and log lines,
// and the library's interruption poll (permission, door 3, interruption also
// after the operation's connection has gone).
#include <gtest/gtest.h>

#include "wire/json_writer.h"
#include "dispatch/dm_fixture.h"
#include "platform/clock.h"
#include "platform/codepage.h"

namespace lumora::test {
namespace {

const char* const kCanCancelTrue = R"({"type":"can_cancel","can_cancel":true})";

class CancellationTest : public DmSitefTest {
 protected:
  // The service log is written in Windows-1252.
  std::string Utf8Log() const { return AnsiToUtf8(LogText()); }
  CancellationTest() {
    Dm().KaCliSiTef.SetGPAtual(gpCliSiTef);
    ClaimOperationSlot();
  }

  bool Poll(const std::string& arquivo = "23") {
    bool interromper = false;
    Dm().Operation().KaCliSiTefAguardaResp(arquivo, 0, interromper);
    return interromper;
  }
};

TEST_F(CancellationTest, RequestIsAcceptedOnlyWhileCancellingIsAllowed) {
  Dm().CancelTransactionInProgress(*ParseJsonObject(R"({"route":"/transaction/cancel","type":"cancellation"})"));
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
  std::string log = Utf8Log();
  EXPECT_NE(log.find("Entrou no cancelamento."), std::string::npos);
  EXPECT_NE(log.find("Não pode cancelar"), std::string::npos);
  EXPECT_EQ(log.find("Setou no cancelamento = true"), std::string::npos);

  Dm().Operation().State().SetPodeCancelar(true);
  Dm().CancelTransactionInProgress(*ParseJsonObject(R"({"route":"/transaction/cancel","type":"cancellation"})"));
  EXPECT_TRUE(Dm().Operation().State().Cancelado());
  EXPECT_NE(Utf8Log().find("Setou no cancelamento = true"), std::string::npos);
  EXPECT_TRUE(channel_.Sent().empty()) << "a cancellation is never answered";
}

TEST_F(CancellationTest, OtherTypesAreIgnoredAndAMissingTypeIsAnError) {
  Dm().Operation().State().SetPodeCancelar(true);
  Dm().Sessions().AddItem("S1", 1e6, &channel_);
  Dm().RouteTargeting(R"({"route":"/transaction/cancel","session_uuid":"S1","type":"Cancellation"})", &channel_);
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
  EXPECT_EQ(Utf8Log().find("Entrou no cancelamento."), std::string::npos);
  EXPECT_TRUE(channel_.Sent().empty());
  Dm().RouteTargeting(R"({"route":"/transaction/cancel","session_uuid":"S1"})", &channel_);
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{TDmSitef::FormatErrorMessage("Campo type nao encontrado.")});
}

TEST_F(CancellationTest, ThroughTheRouterTheSessionIsCheckedFirst) {
  Dm().Operation().State().SetPodeCancelar(true);
  Dm().RouteTargeting(R"({"route":"/transaction/cancel","session_uuid":"nenhuma","type":"cancellation"})", &channel_);
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{TDmSitef::FormatErrorMessage("Sessão inválida.")});
}

TEST_F(CancellationTest, PollAllowsCancellingExceptRightAfterTheCardRemovalText) {
  EXPECT_FALSE(Poll());
  EXPECT_TRUE(Dm().Operation().State().PodeCancelar());
  EXPECT_FALSE(Poll());  // already allowed: nothing more is sent
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{kCanCancelTrue});

  Dm().Operation().State().SetPodeCancelar(false);
  Dm().Operation().State().SetUltimaMsg("Retire o cartao da leitora");
  EXPECT_FALSE(Poll());
  EXPECT_FALSE(Dm().Operation().State().PodeCancelar());
  Dm().Operation().State().SetUltimaMsg("");
  EXPECT_FALSE(Poll("arquivo.sts"));
  EXPECT_FALSE(Dm().Operation().State().PodeCancelar());
  EXPECT_EQ(channel_.Sent().size(), 1u);
}

TEST_F(CancellationTest, PollReadsACancellationWhateverItsRouteAndInterrupts) {
  Dm().Operation().State().SetProcessando(true);
  Dm().Operation().State().SetPodeCancelar(true);
  channel_.Push(R"({"route":"/transaction","type":"cancellation"})");
  EXPECT_TRUE(Poll());
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
  EXPECT_FALSE(Dm().Operation().State().Processando());
}

TEST_F(CancellationTest, PollDropsACancellationNotAllowedAndKeepsOtherMessages) {
  Dm().Operation().State().SetUltimaMsg("Retire o cartao da leitora");
  channel_.Push(R"({"route":"/transaction/cancel","type":"cancellation"})");
  EXPECT_FALSE(Poll());
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
  channel_.Push(R"({"route":"/transaction","type":"menu","response":"1:A"})");
  EXPECT_FALSE(Poll());
  EXPECT_EQ(Dm().Operation().KeptMessage(), R"({"route":"/transaction","type":"menu","response":"1:A"})");
  EXPECT_EQ(Dm().Operation().GetClientResponse(TTefOperation::TPrompt::Menu), R"({"route":"\/transaction","type":"menu","response":"1:A"})");
}

// A message without a usable "type" must not escape into the library's
// loop: it is logged (without its text) and dropped, and the poll goes on to
// take the cancellation that follows it.
TEST_F(CancellationTest, PollDropsAMessageWithoutTypeAndGoesOn) {
  Dm().Operation().State().SetProcessando(true);
  Dm().Operation().State().SetPodeCancelar(true);
  for (const char* message : {R"({"route":"/transaction","secret":"4111"})", "not json 4111", "[1]"}) {
    SCOPED_TRACE(message);
    channel_.Push(message);
    bool interrupted = true;
    EXPECT_NO_THROW(interrupted = Poll());
    EXPECT_FALSE(interrupted);
    EXPECT_FALSE(Dm().Operation().ProcessandoMsg());
    EXPECT_FALSE(Dm().Operation().AguardandoRespCanc());
    EXPECT_TRUE(Dm().Operation().KeptMessage().empty()) << "not kept as the next answer";
  }
  channel_.Push(R"({"route":"/transaction/cancel","type":"cancellation"})");
  EXPECT_TRUE(Poll());
  const std::string log = Utf8Log();
  EXPECT_EQ(log.find("4111"), std::string::npos) << log;
  EXPECT_NE(log.find("Mensagem sem \"type\" recebida durante a operação TEF: descartada."), std::string::npos) << log;
}

TEST_F(CancellationTest, PollInterruptsWhenTheOperationsConnectionHasGone) {
  ReleaseOperationSlot();
  ASSERT_TRUE(Dm().BeginTefOperation(&channel_));
  channel_.Close();
  Dm().ClientChannelEnded(&channel_);
  EXPECT_TRUE(Poll());
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
  EXPECT_FALSE(Dm().Operation().State().Processando());
  Dm().EndTefOperation(&channel_);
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
    ReleaseOperationSlot();
    ASSERT_TRUE(Dm().BeginTefOperation(&channel));
    TOperationState::TRequest request;
    request.outlivesConnection = true;
    request.orphanTimeoutMs = 120000;
    Dm().Operation().State().Begin(request);
    if (approved) Dm().Operation().State().SetConcluido();
    channel.Close();
    Dm().ClientChannelEnded(&channel);
    EXPECT_FALSE(Dm().Operation().State().Cancelado());
    EXPECT_FALSE(Poll());
    clock.AdvanceMs(119999);
    EXPECT_FALSE(Poll());
    clock.AdvanceMs(1);
    EXPECT_EQ(Poll(), !approved);
    if (!approved) {
      EXPECT_EQ(Dm().Operation().FailureReason()["category"], "canceled_by_front_end");
    }
    Dm().EndTefOperation(&channel);
  }
}

// A request of another route read while the library works is answered at
// once, as from another connection, and not kept as the next prompt's answer.
TEST_F(CancellationTest, PollAnswersAnotherRouteAtOnce) {
  channel_.Push(R"({"route":"/unknown","type":"x","session_uuid":"S1"})");
  EXPECT_FALSE(Poll());
  EXPECT_EQ(channel_.Sent(),
            (std::vector<std::string>{kCanCancelTrue, R"({"type":"error","message":"Sess\u00E3o inv\u00E1lida."})"}));
  EXPECT_TRUE(Dm().Operation().KeptMessage().empty());
}

TEST_F(CancellationTest, HandlersAroundTheComponentsCancellation) {
  Dm().Operation().State().SetProcessando(true);
  TKaCliSiTefResp resp;
  Dm().Operation().KaCliSiTefAntesCancelarTransacao(resp);
  EXPECT_FALSE(Dm().Operation().State().Processando());
  TKaCliSiTefRespostasPendentes pendentes;
  Dm().Operation().KaCliSiTefDepoisCancelarTransacoes(pendentes);
  EXPECT_TRUE(channel_.Sent().empty());
}

}  // namespace
}  // namespace lumora::test
