// The installation's token keys at session start: which key verifies, the
// length rule for new and old settings, the key change-over, and the log
// line that tells why a token was refused (never the token itself).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "dispatch/security_settings.h"
#include "dm_fixture.h"
#include "platform/codepage.h"
#include "token/jwt.h"

namespace lumora::test {
namespace {

constexpr const char* kUnauthorized = R"({"type":"error","message":"Acesso n\u00E3o autorizado."})";
constexpr const char* kNoKey = R"({"type":"error","message":"Chave de token do servi\u00E7o indispon\u00EDvel."})";

const std::string kKeyA = "chave-atual-da-rede-de-lojas-0123456789";   // 39 bytes
const std::string kKeyB = "chave-nova-da-rede-de-lojas-9876543210ab";  // 40 bytes
const std::string kShortKey = "curta-de-16-byte";                      // 16 bytes

class InstallationKeyTest : public DmSitefTest {
 protected:
  void Settings(const std::string& lines) {
    WriteFile(dir_.path() + "SvcLumoraSiTef.ini", "[sitef]\r\n" + lines + "\r\n");
  }
  std::string KeyFile(const std::string& name, const std::string& key) {
    const std::string path = dir_.path() + name;
    WriteFile(path, key + "\n");
    EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
    return path;
  }
  // The reply to a session start with token.
  std::string Start(const std::string& token) {
    Dm().RouteTargeting(R"({"route":"/session/start","type":"session","token":")" + token + "\"}", &channel_);
    return channel_.Sent().empty() ? std::string("<nothing>") : channel_.Sent().back();
  }
  std::string Utf8Log() const { return AnsiToUtf8(LogText()); }
  // The token passed the key and time checks: the start went on to the
  // claims (which these tokens lack), and nothing was logged as refused.
  bool Accepted(const std::string& token) {
    const size_t before = Utf8Log().size();
    const std::string reply = Start(token);
    return reply != kUnauthorized && reply != kNoKey &&
           Utf8Log().substr(before).find("Início de sessão recusado") == std::string::npos;
  }
  static std::string Token(const std::string& key, const std::string& claims = "{}") {
    return GenerateJWT(key, claims);
  }
};

TEST_F(InstallationKeyTest, EachRefusalSaysInTheLogWhichCheckFailedButNeverTheToken) {
  KeyFile("token.key", kKeyA);
  Settings("token_key_file=token.key\r\ntoken_key_min_bytes=32");
  Dm().LoadSecuritySettings();
  const int64_t now = std::time(nullptr);
  struct Case {
    std::string token;
    std::string logged;
  };
  const Case cases[] = {
      {Token(kKeyB), "Início de sessão recusado: a assinatura do token não confere com a chave de token."},
      {Token(std::string(SharedTokenKey())), "a assinatura do token não confere"},
      {Token(kKeyA, R"({"exp":)" + std::to_string(now - 3600) + "}"),
       "Início de sessão recusado: token expirado (exp " + std::to_string(now - 3600) + ", relógio do serviço "},
      {Token(kKeyA, R"({"nbf":)" + std::to_string(now + 3600) + "}"),
       "Início de sessão recusado: token ainda não válido (nbf " + std::to_string(now + 3600) +
           ", relógio do serviço "},
      {Token(kKeyA, R"({"exp":"amanhã"})"), "Início de sessão recusado: token com exp ou nbf que não é um número."},
  };
  for (const Case& c : cases) {
    const size_t before = Utf8Log().size();
    EXPECT_EQ(Start(c.token), kUnauthorized) << c.logged;
    const std::string logged = Utf8Log().substr(before);
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    EXPECT_EQ(logged.find(c.token.substr(c.token.rfind('.') + 1)), std::string::npos) << "the signature was logged";
    EXPECT_EQ(logged.find(c.token.substr(0, c.token.find('.'))), std::string::npos) << "the token was logged";
  }
  // A valid one under the key passes every check.
  EXPECT_TRUE(Accepted(Token(kKeyA, R"({"exp":)" + std::to_string(now + 300) + "}")));
}

TEST_F(InstallationKeyTest, ShortKeyFailsClosedWhereTheSettingsHaveTheRuleAndOnlyWarnsWhereThey) {
  KeyFile("short.key", kShortKey);
  // Settings written by the installer of this version carry the rule.
  Settings("token_key_file=short.key\r\ntoken_key_min_bytes=32");
  Dm().LoadSecuritySettings();
  EXPECT_FALSE(Dm().TokenKeys().Current().usable);
  EXPECT_EQ(Start(Token(kShortKey)), kNoKey);
  EXPECT_NE(Utf8Log().find("Chave de token indisponível, nenhuma sessão será iniciada: Arquivo de chave de token "
                           "com 16 bytes, menos que os 32 de token_key_min_bytes: " +
                           dir_.path() + "short.key"),
            std::string::npos)
      << Utf8Log();

  // Settings from before the rule: the tills keep working, with a warning.
  Settings("token_key_file=short.key");
  const size_t before = Utf8Log().size();
  Dm().LoadSecuritySettings();
  EXPECT_TRUE(Dm().TokenKeys().Current().usable);
  EXPECT_TRUE(Accepted(Token(kShortKey)));
  EXPECT_NE(Utf8Log().substr(before).find("AVISO: token_key_file: chave de token com 16 bytes"), std::string::npos)
      << Utf8Log();

  // The rule can be loosened on purpose.
  Settings("token_key_file=short.key\r\ntoken_key_min_bytes=16");
  Dm().LoadSecuritySettings();
  EXPECT_TRUE(Dm().TokenKeys().Current().usable);
}

TEST_F(InstallationKeyTest, DuringAChangeOverBothKeysVerifyAndTheCurrentOneSigns) {
  KeyFile("a.key", kKeyA);
  KeyFile("b.key", kKeyB);
  Settings("token_key_file=a.key\r\ntoken_key_file_next=b.key\r\ntoken_key_min_bytes=32");
  Dm().LoadSecuritySettings();
  EXPECT_NE(Utf8Log().find("Próxima chave de token lida de " + dir_.path() + "b.key."), std::string::npos) << Utf8Log();
  EXPECT_TRUE(Accepted(Token(kKeyA)));
  EXPECT_TRUE(Accepted(Token(kKeyB)));
  EXPECT_NE(Utf8Log().find("Token verificado com a próxima chave de token (token_key_file_next)."), std::string::npos);
  EXPECT_EQ(Start(Token(std::string(SharedTokenKey()))), kUnauthorized);
  EXPECT_NE(Utf8Log().find("não confere com a chave de token nem com a próxima chave."), std::string::npos);
  // The sales API's token is signed with the current key alone.
  EXPECT_EQ(Dm().TokenKeys().Current().key, kKeyA);

  // A next key that cannot be read leaves the current one working.
  Settings("token_key_file=a.key\r\ntoken_key_file_next=missing.key\r\ntoken_key_min_bytes=32");
  Dm().LoadSecuritySettings();
  EXPECT_NE(Utf8Log().find("Próxima chave de token indisponível, só a atual verifica os tokens: "), std::string::npos);
  EXPECT_TRUE(Accepted(Token(kKeyA)));
  EXPECT_EQ(Start(Token(kKeyB)), kUnauthorized);
}

class RegistrarSettingsTest : public DmSitefTest {
 protected:
  void Settings(const std::string& lines) {
    WriteFile(dir_.path() + "SvcLumoraSiTef.ini", "[sitef]\r\n" + lines + "\r\n");
  }
  std::string Utf8Log() const { return AnsiToUtf8(LogText()); }
};

// The registrar a payment is given follows the settings as they are when it
// is built: the certificate check, the token claims, the installation key
// and the URL rule of session start.
TEST_F(RegistrarSettingsTest, TheRegistrarFollowsTheSettings) {
  struct Case {
    const char* lines;
    bool verify;
    bool ca_named;
    bool claims;
  } cases[] = {
      {"", true, false, false},
      {"sales_api_verify_tls=0", false, false, false},
      {"sales_api_ca_file=ca.pem\r\nregistration_token_claims=1", true, true, true},
  };
  for (const Case& c : cases) {
    Settings(c.lines);
    const TRegistrar registrar = SalesApiRegistrar(Host().iniConfig(), Dm().TokenKeys());
    EXPECT_EQ(registrar.security.VerifyPeer, c.verify) << c.lines;
    EXPECT_EQ(!registrar.security.CAFile.empty(), c.ca_named) << c.lines;
    EXPECT_EQ(registrar.token_claims, c.claims) << c.lines;
    EXPECT_TRUE(registrar.key.usable);
    EXPECT_EQ(registrar.key.key, Dm().TokenKeys().Current().key);
    EXPECT_EQ(registrar.UrlProblem("https://vendas.example/"), "");
    EXPECT_EQ(registrar.UrlProblem("http://vendas.example/"), CallbackUrlProblem("http://vendas.example/"));
    EXPECT_NE(registrar.UrlProblem("http://vendas.example/"), "");
  }
}

TEST_F(RegistrarSettingsTest, VerificationOffIsWarnedAtEveryStart) {
  Settings("sales_api_verify_tls=0");
  Dm().LoadSecuritySettings();
  Dm().LoadSecuritySettings();
  const std::string warning = "AVISO: sales_api_verify_tls=0: o certificado da API de vendas não é verificado.";
  const std::string log = Utf8Log();
  size_t first = log.find(warning);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(warning, first + 1), std::string::npos) << "once per start";
  Settings("");
  const size_t before = Utf8Log().size();
  Dm().LoadSecuritySettings();
  EXPECT_EQ(Utf8Log().substr(before).find("AVISO"), std::string::npos);
}

}  // namespace
}  // namespace lumora::test
