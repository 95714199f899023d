#include "token/jwt.h"

#include <gtest/gtest.h>

#include <string>

#include "token/base64url.h"

namespace lumora {
namespace {

// Claims of the fixed tokens below; "exp" lies in 2001.
const std::string kClaims = R"({"sale_id":7,"exp":1000000000,"callback_url":"https://api.example/"})";

// Made outside this code (openssl dgst -mac HMAC and basenc) with the shared key.
const std::string kHs256 =
    "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9."
    "eyJzYWxlX2lkIjo3LCJleHAiOjEwMDAwMDAwMDAsImNhbGxiYWNrX3VybCI6Imh0dHBzOi8vYXBpLmV4YW1wbGUvIn0."
    "8AW0RIlCcNRxp8NcgFfukrX0zijhrYD6ojVfdrep0Sg";
const std::string kHs384 =
    "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzM4NCJ9."
    "eyJzYWxlX2lkIjo3LCJleHAiOjEwMDAwMDAwMDAsImNhbGxiYWNrX3VybCI6Imh0dHBzOi8vYXBpLmV4YW1wbGUvIn0."
    "gCK_YTKSd0t-CPG8rYmv-GPiHbVAJO3WeQ1nTZTtUZg7EIx1xmGsQfF8ikN8jRhc";
const std::string kHs512 =  // header {"alg":"HS512","kid":"k1"}: no "typ", an extra member
    "eyJhbGciOiJIUzUxMiIsImtpZCI6ImsxIn0."
    "eyJzYWxlX2lkIjo3LCJleHAiOjEwMDAwMDAwMDAsImNhbGxiYWNrX3VybCI6Imh0dHBzOi8vYXBpLmV4YW1wbGUvIn0."
    "wmJsmkhSLcJP1K8ZxmK5UVYNSSjjFP32NkmGPCOO3aCX7jkjQtAPVo-xG_rnT6hl0eL-ptagzPsNahy8GpX09g";

std::string WithSignature(const std::string& token, const std::string& signature) {
  return token.substr(0, token.rfind('.') + 1) + signature;
}
std::string SignatureOf(const std::string& token) { return token.substr(token.rfind('.') + 1); }

TEST(VerifyJWT, AcceptsEveryHmacAlgorithmUnderTheSharedKeyWhateverTheExpiry) {
  for (const std::string& token : {kHs256, kHs384, kHs512}) {
    TTokenCheck check = VerifyJWT(token);
    EXPECT_EQ(check.status, TTokenStatus::Verified) << token;
    EXPECT_EQ(check.claims, kClaims);
    EXPECT_EQ(check.message, "");
  }
  EXPECT_EQ(VerifyJWT(kHs512).header, R"({"alg":"HS512","kid":"k1"})");
}

TEST(VerifyJWT, AcceptsTheRfc7515ExampleWithItsKeyAndSignsOverThePartsAsReceived) {
  // RFC 7515 appendix A.1: the header holds a line break, which re-encoding
  // a parsed header would lose.
  const std::string key = *Base64UrlDecode(
      "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow");
  const std::string token =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
      "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  TTokenCheck check = VerifyJWT(token, key);
  EXPECT_EQ(check.status, TTokenStatus::Verified);
  EXPECT_EQ(check.claims, "{\"iss\":\"joe\",\r\n \"exp\":1300819380,\r\n \"http://example.com/is_root\":true}");
  EXPECT_EQ(VerifyJWT(token).status, TTokenStatus::NotVerified);  // not under the shared key
}

TEST(VerifyJWT, RefusesASignatureThatIsNotExactlyTheUnpaddedUrlSafeText) {
  auto standard_alphabet = [](std::string s) {
    for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
    return s;
  };
  std::string sig256 = SignatureOf(kHs256), sig384 = SignatureOf(kHs384), sig512 = SignatureOf(kHs512);
  std::string flipped = sig384;
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  const std::pair<std::string, std::string> cases[] = {
      {"HS256 with = padding", WithSignature(kHs256, sig256 + "=")},
      {"HS512 with == padding", WithSignature(kHs512, sig512 + "==")},
      {"HS384 with + and /", WithSignature(kHs384, standard_alphabet(sig384))},
      {"HS512 with + and / and padding", WithSignature(kHs512, standard_alphabet(sig512) + "==")},
      {"last character changed", WithSignature(kHs384, flipped)},
      {"one character short", WithSignature(kHs384, sig384.substr(1))},
      {"empty signature", WithSignature(kHs384, "")},
      {"HS256 signature under an HS384 header", WithSignature(kHs384, sig256)},
      {"other key", SignJWS(TJwsAlgorithm::HS384, "Hq7Tz2LmWc9Rv4XpBn6Ks1Jd8Fg3Ya5F",
                            R"({"alg":"HS384"})", kClaims)},
      {"trailing blank", kHs384 + " "},
  };
  ASSERT_NE(standard_alphabet(sig384), sig384);  // the case above really changes letters
  for (const auto& [name, token] : cases) {
    TTokenCheck check = VerifyJWT(token);
    EXPECT_EQ(check.status, TTokenStatus::NotVerified) << name;
    EXPECT_EQ(check.message, "") << name;
  }
  // A changed payload under the old signature decodes but does not verify.
  std::string other_payload = Base64UrlEncode(R"({"sale_id":8})");
  std::string forged = kHs384.substr(0, kHs384.find('.') + 1) + other_payload + "." + sig384;
  TTokenCheck check = VerifyJWT(forged);
  EXPECT_EQ(check.status, TTokenStatus::NotVerified);
  EXPECT_EQ(check.claims, R"({"sale_id":8})");
}

TEST(VerifyJWT, RefusesAsUndecodableEvenWithAMatchingSignature) {
  const std::string key{SharedTokenKey()};
  auto hs256 = [&](const std::string& header, const std::string& payload) {
    return SignJWS(TJwsAlgorithm::HS256, key, header, payload);
  };
  auto standard_alphabet = [](std::string t) {
    for (char& c : t) c = c == '-' ? '+' : c == '_' ? '/' : c;
    return t;
  };
  const std::string ok_header = R"({"alg":"HS256"})";
  const std::string b64_header = Base64UrlEncode(ok_header), b64_claims = Base64UrlEncode(kClaims);
  auto with_parts = [&](const std::string& h, const std::string& p) {
    std::string input = h + "." + p;
    return input + "." + Base64UrlEncode(HmacSha2(TJwsAlgorithm::HS256, key, input));
  };
  const std::string b64_odd = Base64UrlEncode(R"({"a":"???>>>"})");
  ASSERT_NE(standard_alphabet(b64_odd), b64_odd);
  const std::pair<std::string, std::string> cases[] = {
      {"alg none, empty signature", Base64UrlEncode(R"({"alg":"none"})") + "." + b64_claims + "."},
      {"alg none, signed", hs256(R"({"alg":"none"})", kClaims)},
      {"no alg", hs256(R"({"typ":"JWT"})", kClaims)},
      {"alg not a string", hs256(R"({"alg":256})", kClaims)},
      {"alg in lower case", hs256(R"({"alg":"hs256"})", kClaims)},
      {"asymmetric alg", hs256(R"({"alg":"RS256"})", kClaims)},
      {"header not JSON", hs256(R"({"alg":"HS256")", kClaims)},
      {"header an array", hs256(R"(["alg","HS256"])", kClaims)},
      {"payload an array", hs256(ok_header, "[1,2]")},
      {"payload a string", hs256(ok_header, R"("sale")")},
      {"payload not JSON", hs256(ok_header, "sale_id=7")},
      {"payload not UTF-8", hs256(ok_header, "{\"a\":\"\xff\"}")},
      {"payload deeply nested, unclosed", hs256(ok_header, "{\"a\":" + std::string(100000, '['))},
      {"payload empty", with_parts(b64_header, "")},
      {"header empty", with_parts("", b64_claims)},
      {"header padded", with_parts(b64_header + "=", b64_claims)},
      {"payload in the standard alphabet", with_parts(b64_header, standard_alphabet(b64_odd))},
      {"payload with a blank", with_parts(b64_header, b64_claims.substr(0, 4) + " " + b64_claims.substr(4))},
      // Two members of one name: readers differ on which wins.
      {"alg twice, none first", hs256(R"({"alg":"none","alg":"HS256"})", kClaims)},
      {"alg twice, the same", hs256(R"({"alg":"HS256","alg":"HS256"})", kClaims)},
      {"a claim twice", hs256(ok_header, R"({"sale_id":1,"exp":1,"sale_id":2})")},
      {"a nested member twice", hs256(ok_header, R"({"sale":{"id":1,"id":2}})")},
      // An extension the verifier must understand, and none is understood.
      {"crit", hs256(R"({"alg":"HS256","crit":["exp"],"exp":1})", kClaims)},
      {"crit empty", hs256(R"({"alg":"HS256","crit":[]})", kClaims)},
  };
  for (const auto& [name, token] : cases) {
    TTokenCheck check = VerifyJWT(token);
    EXPECT_EQ(check.status, TTokenStatus::Undecodable) << name;
    EXPECT_EQ(check.message, "") << name;
    EXPECT_EQ(check.claims, "") << name;
  }
}

TEST(VerifyJWT, EqualNamesInDifferentObjectsAreNotDuplicates) {
  const std::string claims = R"({"a":{"id":1},"b":{"id":2},"c":[{"id":3},{"id":3}]})";
  TTokenCheck check = VerifyJWT(SignJWS(TJwsAlgorithm::HS256, SharedTokenKey(), R"({"alg":"HS256"})", claims));
  EXPECT_EQ(check.status, TTokenStatus::Verified);
  EXPECT_EQ(check.claims, claims);
  EXPECT_EQ(CheckTimeClaims(R"({"exp":1,"exp":9999999999})", 100), TTimeClaims::Invalid);
}

TEST(VerifyJWT, HandsOnADeeplyNestedPayloadWithoutLookingInside) {
  const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  TTokenCheck check = VerifyJWT(SignJWS(TJwsAlgorithm::HS384, SharedTokenKey(), R"({"alg":"HS384"})", deep));
  EXPECT_EQ(check.status, TTokenStatus::Verified);
  EXPECT_TRUE(check.claims == deep);
}

TEST(VerifyJWT, GivesTheVerifierTextsForTheWrongNumberOfParts) {
  const std::string jwe = "Compact Serialization appears to be a JWE Token wich is not (yet) supported";
  const std::string malformed = "Malformed Compact Serialization";
  const std::pair<std::string, std::string> cases[] = {
      {"a.b.c.d.e", jwe},
      {kHs384 + ".x.y", jwe},
      {"....", jwe},
      {"a.b", malformed},
      {"", malformed},
      {"abc", malformed},
      {kHs384 + ".", malformed},
      {"a.b.c.d", malformed},
      {"a.b.c.d.e.f", malformed},
  };
  for (const auto& [token, text] : cases) {
    TTokenCheck check = VerifyJWT(token);
    EXPECT_EQ(check.status, TTokenStatus::Malformed) << token;
    EXPECT_EQ(check.message, text) << token;
  }
}

TEST(GenerateJWT, SalesApiTokenIsTheSameOnEveryCallWithAnEmptyPayload) {
  // Made outside this code with openssl from the shared key.
  const std::string expected =
      "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzM4NCJ9.e30."
      "14lZXoHBP5Lpcp5E0JO8cCo49ARRzVPZhPLuN7EjVf7p1j_rWxdHdw24PvImaUVL";
  std::string first = GenerateJWT(SharedTokenKey());
  EXPECT_EQ(first, expected);
  EXPECT_EQ(GenerateJWT(SharedTokenKey()), first);
  EXPECT_EQ(GenerateJWT(SharedTokenKey(), "{}"), first);
  EXPECT_EQ(first.substr(first.find('.') + 1, 3), "e30");
  EXPECT_EQ(*Base64UrlDecode(first.substr(0, first.find('.'))), R"({"typ":"JWT","alg":"HS384"})");
  EXPECT_EQ(VerifyJWT(first).status, TTokenStatus::Verified);
}

TEST(GenerateJWT, CarriesTheClaimsTextAsGivenAndRefusesNonObjects) {
  const std::string claims = R"({"store_code":"00000000","operator":"Jo\u00E3o","callback_url":"https:\/\/x\/"})";
  std::string token = GenerateJWT(SharedTokenKey(), claims);
  TTokenCheck check = VerifyJWT(token);
  EXPECT_EQ(check.status, TTokenStatus::Verified);
  EXPECT_EQ(check.claims, claims);
  EXPECT_EQ(check.header, R"({"typ":"JWT","alg":"HS384"})");
  EXPECT_EQ(VerifyJWT(token, "another key").status, TTokenStatus::NotVerified);
  for (const char* bad : {"[]", "7", "null", "{", "{} {}"}) {
    EXPECT_THROW(GenerateJWT(SharedTokenKey(), bad), std::invalid_argument) << bad;
  }
}

// By default the registration token is the constant one partners verify;
// with claims it carries them, expires soon and differs per registration.
TEST(RegistrationToken, DefaultIsTheConstantTokenAndClaimsAreOptIn) {
  const std::string key{SharedTokenKey()};
  EXPECT_EQ(RegistrationToken(key, std::nullopt), GenerateJWT(key));
  const TRegistrationClaims claims{1800000000, "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0", 4321};
  const std::string token = RegistrationToken(key, claims);
  const TTokenCheck check = VerifyJWT(token, key);
  ASSERT_EQ(check.status, TTokenStatus::Verified);
  EXPECT_EQ(check.header, R"({"typ":"JWT","alg":"HS384"})");
  EXPECT_EQ(check.claims,
            R"({"iat":1800000000,"exp":1800000300,"jti":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F0","sale_id":4321})");
  EXPECT_EQ(CheckTimeClaims(check.claims, 1800000000), TTimeClaims::Valid);
  EXPECT_EQ(CheckTimeClaims(check.claims, 1800000300 + kTokenClockSkewSeconds), TTimeClaims::Expired);
  TRegistrationClaims other = claims;
  other.id = "another";
  EXPECT_NE(RegistrationToken(key, other), token);
}

TEST(HmacSha2, MatchesRfc4231TestCase2ForEachAlgorithm) {
  const std::pair<TJwsAlgorithm, std::string> cases[] = {
      {TJwsAlgorithm::HS256, "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM"},
      {TJwsAlgorithm::HS384, "r0XS43ZIQDFhf3jStYprG5x-9GT1oBtH5C7Dc2MiRF6OIkDKXmnix4syOez6shZJ"},
      {TJwsAlgorithm::HS512,
       "Fkt6e_z4GeLjlfvnO1bgo4e9ZCIugx_WECcM1-olBVSXWL91wFqZSm0DT2X48Ob9yuqxo01Ka0tjbgcKOLznNw"},
  };
  for (const auto& [alg, mac] : cases) {
    EXPECT_EQ(Base64UrlEncode(HmacSha2(alg, "Jefe", "what do ya want for nothing?")), mac)
        << JwsAlgorithmName(alg);
  }
  EXPECT_EQ(HmacSha2(TJwsAlgorithm::HS256, "", "").size(), 32u);  // empty key allowed
}

}  // namespace
}  // namespace lumora
