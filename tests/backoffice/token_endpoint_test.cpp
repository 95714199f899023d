// GET /token for the demo front end and its CORS headers.
#include <ctime>

#include "backoffice_fixture.h"
#include "token/jwt.h"

namespace backoffice::test {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Holds what one GET /token returned: the verification result, the claims decoded from the
// verified token, and the claims the answer lists on its own, so tests can require both to match.
struct Issued {
  lumora::TTokenCheck check;
  ordered_json claims;   // as verified from the token
  ordered_json listed;   // the "claims" member of the answer
};

class TokenTest : public BackOfficeTest {
 protected:
  // Fetches /token, with query either empty or starting with "?", and checks 200 and cache-control
  // no-store. On a body that is not an object with a string token, it records a failure and
  // returns an empty Issued. ordered_json keeps claims in token order, which the name-order checks
  // rely on.
  Issued GetToken(const std::string& query = "") {
    THttpAnswer a = Https({.url = Url("/token" + query)});
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Header("cache-control"), "no-store");
    // With exceptions off, a malformed body parses to a discarded value, which is not an object,
    // so the check below reports it instead of throwing.
    ordered_json body = ordered_json::parse(a.body, nullptr, false);
    Issued out;
    if (!body.is_object() || !body["token"].is_string()) {
      ADD_FAILURE() << a.body;
      return out;
    }
    out.check = lumora::VerifyJWT(body["token"].get<std::string>());
    // When verification yields no claims text, "null" is parsed, so claims becomes null instead of
    // the parse throwing.
    out.claims = ordered_json::parse(out.check.claims.empty() ? "null" : out.check.claims);
    out.listed = body["claims"];
    return out;
  }
};

TEST_F(TokenTest, DefaultTokenIsVerifiedAndCallsBackHere) {
  const int64_t before = std::time(nullptr);
  Issued t = GetToken();
  const int64_t after = std::time(nullptr);
  ASSERT_EQ(t.check.status, lumora::TTokenStatus::Verified);
  // Compared as parsed JSON, so key order and spacing inside the header do not matter, only its
  // two members.
  EXPECT_EQ(json::parse(t.check.header), json::parse(R"({"typ":"JWT","alg":"HS384"})"));
  std::vector<std::string> names;
  for (const auto& item : t.claims.items()) names.push_back(item.key());
  // The default claim names are in this exact order because ordered_json iterates keys in
  // insertion order.
  EXPECT_EQ(names, (std::vector<std::string>{"secctional_code", "ip_address", "store_code", "additional_parameters",
                                             "operator", "sale_id", "company_id", "callback_url", "exp"}));
  // It expires five minutes after it was made.
  EXPECT_GE(t.claims["exp"].get<int64_t>(), before + 300);
  // before and after bracket the request, so exp must lie in [before+300, after+300]. For example,
  // before=1000 and after=1001 allow exp 1300 or 1301.
  EXPECT_LE(t.claims["exp"].get<int64_t>(), after + 300);
  EXPECT_EQ(t.claims["callback_url"], "https://localhost:" + std::to_string(port_) + "/");
  EXPECT_EQ(t.claims["sale_id"], 1);
  EXPECT_EQ(t.claims["company_id"], 1);
  EXPECT_EQ(t.claims, t.listed);
  // The callback URL it names really reaches this back office.
  THttpAnswer a = Https({.method = "POST",
                         .url = t.claims["callback_url"].get<std::string>() + "v1/sales/tef/callback/" + SalesToken(),
                         .body = std::string("{}")});
  // The callback URL ends in "/", so the route is appended directly. The POST must land on this
  // same instance's sales route.
  EXPECT_EQ(a.body, R"({"data":1})");
}

TEST_F(TokenTest, ClaimsComeFromTheSettingsReadAtEveryCall) {
  // No restart follows, so these values can only take effect if the server rereads the settings
  // file for each request.
  lumora::test::WriteFile(SettingsPath(),
                          "[token]\n"
                          "alg=HS256\n"
                          "lifetime_seconds=0\n"
                          "secctional_code=1009\n"
                          "connection_type=TLS\n"
                          "store_cnpj=12345678000190\n"
                          "tef_cnpj=98765432000110\n"
                          "registration_token=ABCD-1234\n"
                          "additional_parameters=[ParmsClient=1]\\n[TipoPinPad=Auto]\n"
                          "operator=maria\n"
                          "sale_id=42\n"
                          "company_id=abc\n"
                          "callback_url=https://127.0.0.1:9999/api\n");
  Issued t = GetToken();
  ASSERT_EQ(t.check.status, lumora::TTokenStatus::Verified);
  EXPECT_EQ(json::parse(t.check.header)["alg"], "HS256");
  EXPECT_EQ(t.claims["secctional_code"], "1009");
  EXPECT_EQ(t.claims["connection_type"], "TLS");
  EXPECT_EQ(t.claims["registration_token"], "ABCD-1234");
  EXPECT_EQ(t.claims["additional_parameters"], "[ParmsClient=1]\n[TipoPinPad=Auto]");
  EXPECT_EQ(t.claims["operator"], "maria");
  // An integer setting becomes a JSON number, while a non-numeric one such as company_id=abc stays
  // a string.
  EXPECT_EQ(t.claims["sale_id"], 42);
  EXPECT_EQ(t.claims["company_id"], "abc");  // not an integer: kept as text
  EXPECT_EQ(t.claims["callback_url"], "https://127.0.0.1:9999/api");
  std::vector<std::string> names;
  for (const auto& item : t.claims.items()) names.push_back(item.key());
  // Extra settings such as connection_type and registration_token sit at fixed positions among the
  // default claims rather than being appended at the end.
  EXPECT_EQ(names[1], "connection_type");
  EXPECT_EQ(names[4], "registration_token");
  EXPECT_FALSE(t.claims.contains("exp")) << "lifetime_seconds=0 makes a token without expiry";
}

TEST_F(TokenTest, QueryOverridesSingleClaims) {
  // %C3%A3 must come back decoded as the raw UTF-8 bytes. Unknown names are dropped, and claims
  // not in the query, like callback_url, keep their defaults.
  Issued t = GetToken("?sale_id=77&operator=jo%C3%A3o&unknown=1");
  ASSERT_EQ(t.check.status, lumora::TTokenStatus::Verified);
  EXPECT_EQ(t.claims["sale_id"], 77);
  EXPECT_EQ(t.claims["operator"], "jo\xC3\xA3o");
  EXPECT_FALSE(t.claims.contains("unknown"));
  EXPECT_EQ(t.claims["callback_url"], "https://localhost:" + std::to_string(port_) + "/");
}

TEST_F(TokenTest, UnknownAlgorithmInSettingsIsA500WithMessage) {
  // alg=none is not an accepted algorithm, so the request fails with 500 and a readable message
  // instead of producing a token.
  lumora::test::WriteFile(SettingsPath(), "[token]\nalg=none\n");
  THttpAnswer a = Https({.url = Url("/token")});
  EXPECT_EQ(a.status, 500);
  EXPECT_NE(a.body.find("unknown token algorithm"), std::string::npos) << a.body;
}

TEST_F(TokenTest, CorsOnlyForTheBackOfficeAndConfiguredOrigins) {
  // The list has a space after its comma, so entries are trimmed before they are compared with the
  // Origin header.
  lumora::test::WriteFile(SettingsPath(), "[backoffice]\nallowed_origins=http://localhost:3000, https://demo.local\n");
  const std::string port = std::to_string(port_);
  struct Case {
    std::string origin;
    bool allowed;
  } cases[] = {
      {"https://localhost:" + port, true},  {"https://127.0.0.1:" + port, true},
      {"http://localhost:3000", true},      {"https://demo.local", true},
      {"https://localhost:1", false},       {"https://evil.example", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    std::vector<std::string> headers;
    if (!c.origin.empty()) headers.push_back("Origin: " + c.origin);
    THttpAnswer get = Https({.url = Url("/token"), .headers = headers});
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.Header("access-control-allow-origin"), c.allowed ? c.origin : "");
    // The preflight always needs a header in slot 0, so X-None fills it when there is no origin.
    // Either way the answer is 204, and only allowed origins get the allow headers.
    THttpAnswer pre = Https({.method = "OPTIONS", .url = Url("/token"),
                             .headers = {headers.empty() ? "X-None: 1" : headers[0],
                                         "Access-Control-Request-Method: GET"}});
    EXPECT_EQ(pre.status, 204);
    EXPECT_EQ(pre.Header("access-control-allow-origin"), c.allowed ? c.origin : "");
    EXPECT_EQ(pre.Header("access-control-allow-methods"), c.allowed ? "GET, OPTIONS" : "");
  }
}

}  // namespace
}  // namespace backoffice::test
