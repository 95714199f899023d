// "/diagnosis" over the WebSocket with a real session and the stand-in TEF
// library: a healthy set-up (a TEF gateway that accepts connections, a sales
// API whose certificate the settings' CA vouches for) is ready; a PIN pad
// that is not there, or a sales API that nothing listens for, is not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "e2e/e2e_fixture.h"
#include "sales_api/rest_test_server.h"
#include "wire/json_message.h"
#include "wire/json_writer.h"

namespace lumora::test {
namespace {

struct DiagnosisCase {
  const char* name;
  const char* presence;  // the stand-in library's PIN pad answer
  bool sales_api_up;
  bool ready;
  std::map<std::string, bool> ok;  // checks whose outcome the case decides
};

void PrintTo(const DiagnosisCase& c, std::ostream* os) { *os << c.name; }

class DiagnosisE2ETest : public E2ETest, public ::testing::WithParamInterface<DiagnosisCase> {
 protected:
  DiagnosisE2ETest() {
    sim_settings_ = std::string("[PinPad]\nPresence=") + GetParam().presence + "\n";
    ini_extra_ = "sales_api_ca_file=Certificado/ca_cert.pem\n";
  }
};

TEST_P(DiagnosisE2ETest, ReadyOnlyWhenAPaymentCouldRun) {
  const DiagnosisCase& c = GetParam();
  TLoopbackPort gateway(true);  // a stand-in TEF gateway
  TRestTestServer sales_api([](const TRestTestServer::TRequest&) { return TRestTestServer::TReply(); });
  SessionClaims claims;
  claims.ip_address = "127.0.0.1:" + std::to_string(gateway.port());
  claims.callback_url = c.sales_api_up ? sales_api.Url("/api/")
                                       : "https://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/api/";
  auto client = Connect();
  const std::string uuid = StartSession(*client, claims);
  ASSERT_FALSE(uuid.empty());

  ASSERT_TRUE(client->SendText(
      TJsonWriter().Add("route", "/diagnosis").Add("type", "diagnosis").Add("session_uuid", uuid).ToString()));
  std::optional<std::string> text = client->ReadText(20000);
  ASSERT_TRUE(text);
  std::optional<TJson> reply = ParseJsonObject(*text);
  ASSERT_TRUE(reply) << *text;
  EXPECT_EQ((*reply)["type"], "diagnosis");
  EXPECT_EQ((*reply)["ready"], c.ready) << *text;
  std::map<std::string, bool> ok;
  for (const TJson& check : (*reply)["checks"]) ok[check["name"]] = check["ok"];
  for (const auto& [name, expected] : c.ok) EXPECT_EQ(ok[name], expected) << name << "\n" << *text;
  // The staged tree's library is the project's stand-in, and the detail says so.
  EXPECT_NE(std::string((*reply)["checks"][0]["detail"]).find("biblioteca substituta do projeto"), std::string::npos)
      << *text;
  EXPECT_TRUE(sales_api.Seen().empty()) << "no request reaches the sales API";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiagnosisE2ETest,
    ::testing::Values(
        DiagnosisCase{"Healthy", "1", true, true,
                      {{"tef_library", true}, {"pinpad", true}, {"tef_gateway", true}, {"sales_api", true},
                       {"journal", true}, {"certificate", true}}},
        DiagnosisCase{"PinpadAbsent", "0", true, false, {{"pinpad", false}, {"sales_api", true}}},
        DiagnosisCase{"SalesApiDown", "1", false, false, {{"pinpad", true}, {"sales_api", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora::test
