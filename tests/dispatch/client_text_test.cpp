// The checks on client text the service would keep: announced version and
// URL, token claims.
#include "dispatch/client_text.h"

#include <gtest/gtest.h>

#include "token/base64url.h"

namespace lumora {
namespace {

// Each case pairs a version and a URL with the member expected in the error. The version may hold
// up to 64 characters, counted as characters rather than bytes, and the URL up to 2048. CR, LF,
// DEL (0x7F), NUL and the C1 control U+009F (UTF-8 C2 9F) are refused wherever they appear.
TEST(ClientText, VersionAnnouncement) {
  const std::string url = "https://u.example/x.zip";
  struct Case {
    std::string version, url;
    // An empty refused string means the case must be accepted with an empty error.
    const char* refused;  // the member named, or "" when accepted
  } cases[] = {
      {"v3.1", url, ""},
      {"3.1.0.0", "u", ""},
      {std::string(64, '9'), std::string(2048, 'a'), ""},
      {"versão ção " + std::string(53, 'x'), url, ""},  // 64 characters, more bytes
      {std::string(65, '9'), url, "version"},
      {"1.0", std::string(2049, 'a'), "download_url"},
      {"1.0\r\nx=1", url, "version"},
      {"1.0\x7F", url, "version"},
      {"1.0\xC2\x9F", url, "version"},
      {"1.0", url + "\n", "download_url"},
      {std::string("1\0", 2), url, "version"},
      {"1\r", "2\n", "version"},  // the first wrong member is named
  };
  for (const auto& c : cases) {
    const std::string error = CheckVersionAnnouncement(c.version, c.url);
    if (!*c.refused) {
      EXPECT_EQ(error, "") << c.version;
    } else {
      // Only the member name in double quotes is required in the error, e.g. "version"; the rest
      // of the wording is free. When both members are wrong, only the first, the version, has to
      // be named.
      EXPECT_NE(error.find(std::string("\"") + c.refused + "\""), std::string::npos) << c.version << ": " << error;
    }
  }
}

// CR LF is accepted inside additional_parameters but refused in operator and registration_token. A
// bad character deep inside arrays and objects is reported under its top-level claim ("extra"). A
// bad key is reported by the key itself.
TEST(ClientText, TokenClaims) {
  struct Case {
    const char* json;
    const char* refused;  // the claim named, or ""
  } cases[] = {
      {R"({"operator":"Maria","sale_id":1,"additional_parameters":"{a=1}\r\n{b=2}"})", ""},
      {R"({"operator":"Maria\r\nx"})", "operator"},
      {R"({"sale_id":1,"registration_token":"T\n[Geral]"})", "registration_token"},
      {R"({"ip_address":"127.0.0.1\u0000"})", "ip_address"},
      {R"({"extra":{"deep":["ok","\u0085"]}})", "extra"},
      {R"({"a\tb":"1"})", "a\tb"},
      {R"({"callback_url":"https://x/\u007F"})", "callback_url"},
  };
  for (const auto& c : cases) {
    // Every case must parse, so each refusal comes from CheckTokenClaims and not from the JSON
    // parser.
    std::optional<TJson> claims = ParseJsonObject(c.json);
    ASSERT_TRUE(claims) << c.json;
    const std::string error = CheckTokenClaims(*claims);
    if (!*c.refused) {
      EXPECT_EQ(error, "") << c.json;
    } else {
      EXPECT_NE(error.find(std::string("\"") + c.refused + "\""), std::string::npos) << c.json << ": " << error;
    }
  }
}

// CheckTokenBounds returns an empty string to accept. Nesting up to 256 passes and 257 fails, in
// the header or the claims, and brackets inside string values are not counted. Length up to 16384
// bytes passes and 16385 fails, even for a token with no dot-separated segments at all.
TEST(ClientText, TokenBoundsComeBeforeAnyParsing) {
  // Tokens are built as base64url(header) "." base64url(claims) "." signature.
  auto segment = [](const std::string& json) { return Base64UrlEncode(json); };
  const std::string deep = std::string(257, '[') + std::string(257, ']');
  const std::string at_limit = std::string(256, '[') + std::string(256, ']');
  struct Case {
    const char* what;
    std::string token;
    bool refused;
  } cases[] = {
      {"ordinary", segment(R"({"alg":"HS256"})") + "." + segment(R"({"a":1})") + ".sig", false},
      {"nesting at the limit", segment(at_limit) + "." + segment("{}") + ".s", false},
      {"header nested too deep", segment(deep) + "." + segment("{}") + ".s", true},
      {"claims nested too deep", segment("{}") + "." + segment(R"({"a":)" + deep + "}") + ".s", true},
      {"brackets inside strings do not count", segment("{}") + "." + segment("{\"a\":\"" + deep + "\"}") + ".s",
       false},
      {"16 KiB", std::string(16 * 1024, 'a'), false},
      {"one byte more", std::string(16 * 1024 + 1, 'a'), true},
  };
  for (const auto& c : cases) EXPECT_EQ(!CheckTokenBounds(c.token).empty(), c.refused) << c.what;
  // With a limit of 256, a million '[' yields 257. The count stops once the depth passes the limit
  // instead of scanning the whole input.
  EXPECT_EQ(JsonNesting(std::string(1000000, '['), 256), 257u) << "counting stops past the limit";
}

}  // namespace
}  // namespace lumora
