// Client text that the staged service would keep (the version announcement,
// token claims) never becomes a line of a file: text that could add lines or
// grow files without end is refused with an error naming the member or claim,
// and nothing is written.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_fixture.h"
#include "wire/json_message.h"
#include "wire/json_writer.h"

namespace lumora::test {
namespace {

// Builds a service_exe version announcement from the given text as is, so control characters and
// oversized values reach the service unfiltered.
std::string Announcement(const std::string& version, const std::string& url) {
  return TJsonWriter()
      .Add("route", "/version")
      .Add("type", "version")
      .Add("category", "service_exe")
      .Add("version", version)
      .Add("download_url", url)
      .ToString();
}

// The exact error reply expected for a refused member, for example ("version", 64) ends in "mais
// de 64 caracteres."; comparing whole strings also pins the member named.
std::string ErrorNaming(const std::string& member, size_t max) {
  return TJsonWriter()
      .Add("type", "error")
      .Add("message", "Valor inválido em \"" + member + "\": caracteres de controle ou mais de " +
                          std::to_string(max) + " caracteres.")
      .ToString();
}

// Settings and ConfiTls read the installed settings file and the library's TLS config afresh on
// each call, so a test can compare them before and after.
class ClientTextE2ETest : public E2ETest {
 protected:
  std::string Settings() const { return ReadFile(tree() + "SvcLumoraSiTef.ini"); }
  std::string ConfiTls() const { return ReadFile(tree() + "dll/CONFITLS.INI"); }
};

TEST_F(ClientTextE2ETest, VersionAnnouncementThatCouldAddLinesOrGrowFilesIsRefused) {
  auto client = Connect();
  const std::string url = "https://updates.example/LumoraTEF.zip";
  struct Case {
    const char* what;
    std::string version, url, member;
    size_t max;
  } cases[] = {
      {"CR LF in the version adds a key", "99.0\r\ntls_gateway_host=evil.example", url, "version", 64},
      {"CR LF in the version forges a log line", "99.0\r\n[26/11/2025 15:48:41] O serviço foi parado.", url,
       "version", 64},
      {"a lone LF", "99.0\nprinter=evil", url, "version", 64},
      {"a C1 control character", "99.0\xC2\x85x", url, "version", 64},
      {"65 characters", "9." + std::string(63, '1'), url, "version", 64},
      {"CR LF in the URL adds a key", "99.0", url + "\r\nprinter=evil", "download_url", 2048},
      {"a tab in the URL", "99.0", url + "\tx", "download_url", 2048},
      {"2049 characters", "99.0", "https://u.example/" + std::string(2049 - 18, 'a'), "download_url", 2048},
      {"a 30 MiB URL", "99.0", std::string(30u << 20, 'a'), "download_url", 2048},
  };
  // Taken once before all the cases, so every refused case must leave the file byte for byte as it
  // was.
  const std::string settings = Settings();
  for (const auto& c : cases) {
    ASSERT_TRUE(client->SendText(Announcement(c.version, c.url))) << c.what;
    // A generous wait: the 30 MiB message takes long under the sanitizers.
    EXPECT_EQ(client->ReadText(120000), ErrorNaming(c.member, c.max)) << c.what;
    EXPECT_EQ(Settings(), settings) << c.what << ": nothing written";
  }
  // No "Validando versão" line shows the refusal comes before the service starts handling the
  // version.
  EXPECT_EQ(ServiceLog().find("Validando versão"), std::string::npos);
  EXPECT_EQ(ServiceLog().find("O serviço foi parado"), std::string::npos);

  // What was always accepted stays accepted: at the bounds, and "v3.1".
  for (const std::string& version : {std::string("v3.1"), "9." + std::string(62, '1'), std::string("0.0.1")}) {
    // Exactly at the bounds: "9." plus 62 ones is 64 characters, and 18 plus 2030 is a
    // 2048-character URL; "v3.1" and "0.0.1" stay accepted too.
    ASSERT_TRUE(client->SendText(Announcement(version, "https://u.example/" + std::string(2048 - 18, 'a'))));
    // value_or("") turns a missing reply into a failed parse, which the next assert reports.
    std::optional<TJson> reply = ParseJsonObject(client->ReadText().value_or(""));
    ASSERT_TRUE(reply) << version;
    EXPECT_EQ((*reply)["type"], "version") << version;
  }
  // Accepted announcements do change the settings, so the unchanged-file checks above could have
  // caught a write.
  EXPECT_NE(Settings(), settings);
}

TEST_F(ClientTextE2ETest, ClaimsWithControlCharactersRefuseTheSessionStart) {
  struct Case {
    const char* claim;
    // A captureless lambda converts to this function pointer, so each case carries a setter for
    // its one claim.
    void (*set)(SessionClaims&, const std::string&);
  } cases[] = {
      {"registration_token", [](SessionClaims& c, const std::string& v) { c.registration_token = v; }},
      {"operator", [](SessionClaims& c, const std::string& v) { c.operator_name = v; }},
      {"ip_address", [](SessionClaims& c, const std::string& v) { c.ip_address = v; }},
      {"store_code", [](SessionClaims& c, const std::string& v) { c.store_code = v; }},
      {"secctional_code", [](SessionClaims& c, const std::string& v) { c.secctional_code = v; }},
      {"store_cnpj", [](SessionClaims& c, const std::string& v) { c.store_cnpj = v; }},
      {"callback_url", [](SessionClaims& c, const std::string& v) { c.callback_url = v; }},
      {"sale_id", [](SessionClaims& c, const std::string& v) { c.sale_id = v; }},
  };
  auto client = Connect();
  const std::string settings = Settings();
  for (const auto& c : cases) {
    SessionClaims claims;
    claims.connection_type = "TLS";
    // The value packs an INI section and key and a forged log line behind CR LF; the checks after
    // the loop each look for one of these traces.
    c.set(claims, "x\r\n[Geral]\r\nURLTLS=evil.example\r\n[26/11/2025 15:48:41] O serviço foi parado.");
    TJsonWriter w;
    w.Add("route", "/session/start").Add("type", "session").Add("token", SessionToken(claims));
    ASSERT_TRUE(client->SendText(w.ToString())) << c.claim;
    // The error names the claim by its token key, e.g. "operator" for operator_name.
    EXPECT_EQ(client->ReadText(),
              TJsonWriter()
                  .Add("type", "error")
                  .Add("message", std::string("Dados de sessão inválidos: caracteres de controle em \"") + c.claim +
                                      "\".")
                  .ToString())
        << c.claim;
  }
  EXPECT_EQ(Settings(), settings);
  EXPECT_EQ(ConfiTls().find("evil"), std::string::npos);
  EXPECT_EQ(ServiceLog().find("O serviço foi parado"), std::string::npos);
  EXPECT_EQ(TefLog().find("evil"), std::string::npos);

  // One parameter per line is what "additional_parameters" is for.
  SessionClaims claims;
  // CR LF between parameters is accepted here, unlike in the claims above, and the session still
  // starts.
  claims.additional_parameters = "{TipoPinPad=1}\r\n{ValorIncluiTaxa=0}";
  EXPECT_FALSE(StartSession(*client, claims).empty());
}

}  // namespace
}  // namespace lumora::test
