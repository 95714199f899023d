// The harness itself: the in-process service answers over TLS, and the back
// office starts and answers its control endpoints.
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"

namespace lumora::test {
namespace {

class SmokeTest : public E2ETest {};

TEST_F(SmokeTest, ServiceAnswersAMessageWithoutRoute) {
  const OffSchemaRequests refused;
  auto client = Connect();
  ASSERT_TRUE(client->SendText("{}"));
  EXPECT_EQ(client->ReadText(), R"({"type":"error","message":"Campo route nao encontrado."})");
  ASSERT_TRUE(client->SendText("not json"));
  EXPECT_TRUE(client->Silent(300));
}

TEST_F(SmokeTest, BackOfficeStartsOnAFreePort) {
  StartBackOffice();
  auto reply = BackOfficeRequest("GET", "/control/registrations");
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(reply->find('['), std::string::npos) << *reply;
}

}  // namespace
}  // namespace lumora::test
