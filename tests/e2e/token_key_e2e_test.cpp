// The installation's token key end to end: a key file's key opens sessions
// and signs the registrations (the back office holds the same file), the
// built-in key is then refused; a key file that others may read keeps every
// session closed; without a key file the log says the built-in key is used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/lumora_service.h"
#include "dispatch/dm_sitef.h"
#include "e2e/payment_fixture.h"
#include "token/jwt.h"

namespace lumora::test::payment {
namespace {

const char* const kUnauthorized = R"({"type":"error","message":"Acesso n\u00E3o autorizado."})";

std::string StartReply(WssClient& client, const std::string& token) {
  client.SendText(TJsonWriter().Add("route", "/session/start").Add("type", "session").Add("token", token).ToString());
  for (int i = 0; i < 10; ++i) {
    std::optional<std::string> reply = client.ReadText(20000);
    if (!reply) return "<nothing>";
    if (reply->rfind(R"({"type":"message")", 0) != 0) return *reply;
  }
  return "<only notices>";
}

class KeyFileTest : public PaymentTest {
 protected:
  KeyFileTest() { token_key_ = "chave-de-teste-desta-loja-7f3a9c"; }
};

TEST_F(KeyFileTest, TheFilesKeyOpensSessionsAndSignsRegistrationsAndTheBuiltInKeyIsRefused) {
  // SetUp opened a session with a token under the file's key.
  TJson paid = ApprovedDebit();
  EXPECT_EQ(paid["status"], "approved") << "the back office checked the service's token under the same key";
  EXPECT_EQ(Registrations().size(), 1u);

  auto other = Connect();
  EXPECT_EQ(StartReply(*other, SessionToken({}, std::string(SharedTokenKey()))), kUnauthorized);
  // The demo page's road: a token from the back office (which read the same
  // key file, as run.sh starts it) opens a session.
  std::optional<std::string> issued = BackOfficeRequest("GET", "/token");
  ASSERT_TRUE(issued);
  std::optional<TJson> token = ParseJsonObject(*issued);
  ASSERT_TRUE(token && token->contains("token")) << *issued;
  std::optional<TJson> reply = ParseJsonObject(StartReply(*other, (*token)["token"].get<std::string>()));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["status"], "created");
  EXPECT_NE(ServiceLog().find("Chave de token lida de " + TokenKeyFile() + "."), std::string::npos);
  EXPECT_EQ(ServiceLog().find("chave embutida"), std::string::npos);
}

class OpenKeyFileTest : public E2ETest {
 protected:
  OpenKeyFileTest() {
    key_file_ = tree() + "open.key";
    WriteFile(key_file_, "k\n");
    ::chmod(key_file_.c_str(), 0644);
    ini_extra_ = "token_key_file=" + key_file_;
  }
  std::string key_file_;
};

TEST_F(OpenKeyFileTest, NoSessionStartsAndTheLogSaysWhyAtStartAndAtEachRefusal) {
  const std::string why = "Arquivo de chave de token com permissões 0644";
  EXPECT_NE(ServiceLog().find("Chave de token indisponível, nenhuma sessão será iniciada: " + why), std::string::npos)
      << ServiceLog();
  auto client = Connect();
  for (const std::string& key : {std::string("k"), std::string(SharedTokenKey())}) {
    EXPECT_EQ(StartReply(*client, SessionToken({}, key)),
              R"({"type":"error","message":"Chave de token do servi\u00E7o indispon\u00EDvel."})");
  }
  const std::string log = ServiceLog();
  const std::string refused = "Erro ao iniciar sessão: Chave de token do serviço indisponível. " + why;
  const size_t first = log.find(refused);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(refused, first + 1), std::string::npos) << "logged at each refused start";
  EXPECT_EQ(DmSitef->Sessions().Count(), 0u);
}

using BuiltInKeyTest = E2ETest;

TEST_F(BuiltInKeyTest, WithoutAKeyFileTheBuiltInKeyIsUsedAndTheLogSaysSo) {
  EXPECT_NE(ServiceLog().find("Chave de token: a chave embutida no executável"), std::string::npos) << ServiceLog();
  auto client = Connect();
  EXPECT_FALSE(StartSession(*client).empty());
}

}  // namespace
}  // namespace lumora::test::payment
