// Route "/transaction/cancel" (and a cancellation sent to "/transaction"):
// the session check, the "type" it takes, and the rule that a cancellation
// is taken only while the operation's step accepts one, with its log lines.
// (The operation's own reads of a cancellation are in tests/payment.)
#include <gtest/gtest.h>

#include "dm_fixture.h"
#include "platform/codepage.h"

namespace lumora::test {
namespace {

class CancellationTest : public DmSitefTest {
 protected:
  // The service log is written in Windows-1252.
  std::string Utf8Log() const { return AnsiToUtf8(LogText()); }
  CancellationTest() { ClaimOperationSlot(); }
};

TEST_F(CancellationTest, RequestIsAcceptedOnlyWhileCancellingIsAllowed) {
  CancelTransactionInProgress(Dm().Context(), Request(R"({"route":"/transaction/cancel","type":"cancellation"})"));
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
  std::string log = Utf8Log();
  EXPECT_NE(log.find("Entrou no cancelamento."), std::string::npos);
  EXPECT_NE(log.find("Não pode cancelar"), std::string::npos);
  EXPECT_EQ(log.find("Setou no cancelamento = true"), std::string::npos);

  Dm().Operation().State().SetPodeCancelar(true);
  CancelTransactionInProgress(Dm().Context(), Request(R"({"route":"/transaction/cancel","type":"cancellation"})"));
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
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{FormatErrorMessage("Campo type nao encontrado.")});
}

TEST_F(CancellationTest, ThroughTheRouterTheSessionIsCheckedFirst) {
  Dm().Operation().State().SetPodeCancelar(true);
  Dm().RouteTargeting(R"({"route":"/transaction/cancel","session_uuid":"nenhuma","type":"cancellation"})", &channel_);
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{FormatErrorMessage("Sessão inválida.")});
}

}  // namespace
}  // namespace lumora::test
