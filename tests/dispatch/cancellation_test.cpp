// Cancelling the operation in progress: the request's rules and log lines,
// and the library's interruption poll (permission, door 3, interruption also
// after the operation's connection has gone).
#include <gtest/gtest.h>

#include "dispatch/json_writer.h"
#include "dm_fixture.h"
#include "platform/codepage.h"

namespace lumora::test {
namespace {

// The only message the poll sends when it first allows cancelling. The tests compare the channel's
// sent list against it to show that it goes out once.
const char* const kCanCancelTrue = R"({"type":"can_cancel","can_cancel":true})";

class CancellationTest : public DmSitefTest {
 protected:
  // The service log is written in Windows-1252.
  std::string Utf8Log() const { return AnsiToUtf8(LogText()); }
  // Each test starts with the component's SetGPAtual given gpCliSiTef, so every poll below runs
  // with that current value.
  CancellationTest() { Dm().KaCliSiTef.SetGPAtual(gpCliSiTef); }

  // Runs the library's interruption poll once with this file name and 0, and returns the out flag.
  // The default "23" is a name for which the poll grants cancelling, while a name such as
  // "arquivo.sts" leaves it ungranted.
  bool Poll(const std::string& arquivo = "23") {
    // Starts false, so a true result can only come from the poll itself.
    bool interromper = false;
    Dm().KaCliSiTefAguardaResp(arquivo, 0, interromper);
    return interromper;
  }
};

// The same request is sent twice. With fPodeCancelar as the fixture leaves it, the handler logs
// its entry and its refusal and leaves fCancelado false. Once fPodeCancelar is true, it sets
// fCancelado and logs that. Neither call writes to the channel.
TEST_F(CancellationTest, RequestIsAcceptedOnlyWhileCancellingIsAllowed) {
  Dm().CancelTransactionInProgress(R"({"route":"/transaction/cancel","type":"cancellation"})");
  EXPECT_FALSE(Dm().fCancelado);
  std::string log = Utf8Log();
  EXPECT_NE(log.find("Entrou no cancelamento."), std::string::npos);
  EXPECT_NE(log.find("Não pode cancelar"), std::string::npos);
  // The missing "Setou" line shows that the refusal stops the handler before it sets anything.
  EXPECT_EQ(log.find("Setou no cancelamento = true"), std::string::npos);

  Dm().fPodeCancelar = true;
  Dm().CancelTransactionInProgress(R"({"route":"/transaction/cancel","type":"cancellation"})");
  EXPECT_TRUE(Dm().fCancelado);
  EXPECT_NE(Utf8Log().find("Setou no cancelamento = true"), std::string::npos);
  EXPECT_TRUE(channel_.Sent().empty()) << "a cancellation is never answered";
}

// The type is compared case-sensitively: "Cancellation" is dropped before even the entry line is
// logged. A request with no type at all throws std::runtime_error instead of being ignored.
TEST_F(CancellationTest, OtherTypesAreIgnoredAndAMissingTypeIsAnError) {
  Dm().fPodeCancelar = true;
  Dm().CancelTransactionInProgress(R"({"route":"/transaction/cancel","type":"Cancellation"})");
  EXPECT_FALSE(Dm().fCancelado);
  EXPECT_EQ(Utf8Log().find("Entrou no cancelamento."), std::string::npos);
  EXPECT_THROW(Dm().CancelTransactionInProgress(R"({"route":"/transaction/cancel"})"), std::runtime_error);
}

// RouteTargeting checks the session first. The unknown "nenhuma" gets exactly the error message,
// and the handler never runs, so fCancelado stays false although cancelling is allowed.
TEST_F(CancellationTest, ThroughTheRouterTheSessionIsCheckedFirst) {
  Dm().fPodeCancelar = true;
  Dm().RouteTargeting(R"({"route":"/transaction/cancel","session_uuid":"nenhuma","type":"cancellation"})", &channel_);
  EXPECT_FALSE(Dm().fCancelado);
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{TDmSitef::FormatErrorMessage("Sessão inválida.")});
}

// The first poll grants permission and sends kCanCancelTrue. While the last message is the
// card-removal text, permission is not granted. With that text cleared but the file name
// "arquivo.sts", it is not granted either.
TEST_F(CancellationTest, PollAllowsCancellingExceptRightAfterTheCardRemovalText) {
  EXPECT_FALSE(Poll());
  EXPECT_TRUE(Dm().fPodeCancelar);
  EXPECT_FALSE(Poll());  // already allowed: nothing more is sent
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{kCanCancelTrue});

  Dm().fPodeCancelar = false;
  Dm().fUltimaMsg = "Retire o cartao da leitora";
  EXPECT_FALSE(Poll());
  EXPECT_FALSE(Dm().fPodeCancelar);
  Dm().fUltimaMsg.clear();
  EXPECT_FALSE(Poll("arquivo.sts"));
  EXPECT_FALSE(Dm().fPodeCancelar);
  // A single sent message shows that neither ungranted poll wrote anything.
  EXPECT_EQ(channel_.Sent().size(), 1u);
}

// A cancellation read during the poll interrupts even though its route is "/transaction" and not
// "/transaction/cancel". The poll reports this through its out flag and clears fProcessando, and
// it leaves fCancelado untouched.
TEST_F(CancellationTest, PollReadsACancellationWhateverItsRouteAndInterrupts) {
  Dm().fProcessando = true;
  Dm().fPodeCancelar = true;
  channel_.Push(R"({"route":"/transaction","type":"cancellation"})");
  EXPECT_TRUE(Poll());
  EXPECT_FALSE(Dm().fCancelado);
  EXPECT_FALSE(Dm().fProcessando);
}

// Right after the card-removal text, a pushed cancellation is consumed with no effect. A following
// menu answer is kept whole as the last content received, and GetClientResponse returns it with
// the slash in the route escaped as "\/".
TEST_F(CancellationTest, PollDropsACancellationNotAllowedAndKeepsOtherMessages) {
  Dm().fUltimaMsg = "Retire o cartao da leitora";
  channel_.Push(R"({"route":"/transaction/cancel","type":"cancellation"})");
  EXPECT_FALSE(Poll());
  EXPECT_FALSE(Dm().fCancelado);
  channel_.Push(R"({"route":"/transaction","type":"menu","response":"1:A"})");
  EXPECT_FALSE(Poll());
  EXPECT_EQ(Dm().fLastContentReceived, R"({"route":"/transaction","type":"menu","response":"1:A"})");
  EXPECT_EQ(Dm().GetClientResponse(), R"({"route":"\/transaction","type":"menu","response":"1:A"})");
}

// BeginTefOperation binds the operation to channel_. When that channel closes and its end is
// reported, the next poll interrupts, again without setting fCancelado. EndTefOperation then
// releases the operation.
TEST_F(CancellationTest, PollInterruptsWhenTheOperationsConnectionHasGone) {
  ASSERT_TRUE(Dm().BeginTefOperation());
  channel_.Close();
  Dm().ClientChannelEnded(&channel_);
  EXPECT_TRUE(Poll());
  EXPECT_FALSE(Dm().fCancelado);
  EXPECT_FALSE(Dm().fProcessando);
  Dm().EndTefOperation();
}

// The handler run before the component cancels clears fProcessando. The handler run after it,
// given an empty pending list, sends nothing to the client.
TEST_F(CancellationTest, HandlersAroundTheComponentsCancellation) {
  Dm().fProcessando = true;
  TKaCliSiTefResp resp;
  Dm().KaCliSiTefAntesCancelarTransacao(resp);
  EXPECT_FALSE(Dm().fProcessando);
  TKaCliSiTefRespostasPendentes pendentes;
  Dm().KaCliSiTefDepoisCancelarTransacoes(pendentes);
  EXPECT_TRUE(channel_.Sent().empty());
}

}  // namespace
}  // namespace lumora::test
