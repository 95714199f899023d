#include "token/jwt.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "token/base64url.h"

namespace lumora {

namespace {

constexpr std::string_view kServiceHeader = R"({"typ":"JWT","alg":"HS384"})";

std::vector<std::string_view> SplitAtDots(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = token.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(token.substr(start));
      return parts;
    }
    parts.push_back(token.substr(start, dot - start));
    start = dot + 1;
  }
}

// The one reader of a token's JSON, header and claims alike: a JSON object
// in which no object names a member twice. Readers differ on which of two
// equal names wins ({"alg":"none","alg":"HS256"}), so such a token has no
// single meaning and is refused.
std::optional<nlohmann::json> ParseTokenObject(std::string_view text) {
  using Event = nlohmann::json::parse_event_t;
  std::vector<std::set<std::string>> names;  // one set per object being read
  bool duplicate = false;
  const nlohmann::json::parser_callback_t each = [&](int, Event event, nlohmann::json& parsed) {
    if (event == Event::object_start) names.emplace_back();
    if (event == Event::object_end && !names.empty()) names.pop_back();
    if (event == Event::key && !names.empty() && !names.back().insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(text, each, /*allow_exceptions=*/false);
  if (duplicate || value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// The decoded text of a part when it is base64url of a JSON object.
std::optional<nlohmann::json> DecodeObject(std::string_view part, std::string& text) {
  std::optional<std::string> bytes = Base64UrlDecode(part);
  if (!bytes) return std::nullopt;
  std::optional<nlohmann::json> value = ParseTokenObject(*bytes);
  if (!value) return std::nullopt;
  text = std::move(*bytes);
  return value;
}

}  // namespace

std::string_view SharedTokenKey() { return "Hq7Tz2LmWc9Rv4XpBn6Ks1Jd8Fg3Ya5E"; }

std::string SignJWS(TJwsAlgorithm alg, std::string_view secretKey, std::string_view headerJson,
                    std::string_view payloadJson) {
  std::string input = Base64UrlEncode(headerJson);
  input += '.';
  input += Base64UrlEncode(payloadJson);
  std::string signature = Base64UrlEncode(HmacSha2(alg, secretKey, input));
  return input + "." + signature;
}

std::string GenerateJWT(std::string_view secretKey, std::string_view claimsJson) {
  if (claimsJson.empty()) claimsJson = "{}";
  if (!ParseTokenObject(claimsJson)) {
    throw std::invalid_argument("As declarações do token não formam um objeto JSON.");
  }
  return SignJWS(TJwsAlgorithm::HS384, secretKey, kServiceHeader, claimsJson);
}

std::string RegistrationToken(std::string_view secretKey, const std::optional<TRegistrationClaims>& claims) {
  if (!claims) return GenerateJWT(secretKey);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["iat"] = claims->issuedAt;
  j["exp"] = claims->issuedAt + kRegistrationTokenSeconds;
  j["jti"] = claims->id;
  j["sale_id"] = claims->saleId;
  return GenerateJWT(secretKey, j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

TTokenCheck VerifyJWT(std::string_view token, std::string_view secretKey) {
  TTokenCheck check;
  std::vector<std::string_view> parts = SplitAtDots(token);
  if (parts.size() == 5) {
    check.message = kJweTokenText;
    return check;
  }
  if (parts.size() != 3) {
    check.message = kMalformedTokenText;
    return check;
  }

  check.status = TTokenStatus::Undecodable;
  std::string header_text, claims_text;
  std::optional<nlohmann::json> header = DecodeObject(parts[0], header_text);
  if (!header || !DecodeObject(parts[1], claims_text)) return check;
  // No extension of the header is understood here, so a token that says one
  // must be (RFC 7515 4.1.11) is not accepted.
  if (header->contains("crit")) return check;
  auto alg_member = header->find("alg");
  if (alg_member == header->end() || !alg_member->is_string()) return check;
  std::optional<TJwsAlgorithm> alg = JwsAlgorithmFromName(alg_member->get_ref<const std::string&>());
  if (!alg) return check;

  // The MAC covers the first two parts exactly as they arrived.
  std::string_view signing_input = token.substr(0, parts[0].size() + 1 + parts[1].size());
  std::string expected = Base64UrlEncode(HmacSha2(*alg, secretKey, signing_input));
  // Same verdict as comparing the texts, without leaking where they differ.
  bool same = expected.size() == parts[2].size() &&
              CRYPTO_memcmp(expected.data(), parts[2].data(), expected.size()) == 0;
  check.status = same ? TTokenStatus::Verified : TTokenStatus::NotVerified;
  check.header = std::move(header_text);
  check.claims = std::move(claims_text);
  return check;
}

TTimeClaims CheckTimeClaims(std::string_view claimsJson, int64_t nowUnixSeconds, int64_t leewaySeconds) {
  const std::optional<nlohmann::json> parsed = ParseTokenObject(claimsJson);
  if (!parsed) return TTimeClaims::Invalid;
  const nlohmann::json& claims = *parsed;
  const double now = static_cast<double>(nowUnixSeconds);
  const double leeway = static_cast<double>(leewaySeconds);
  if (auto exp = claims.find("exp"); exp != claims.end()) {
    if (!exp->is_number()) return TTimeClaims::Invalid;
    if (exp->get<double>() + leeway <= now) return TTimeClaims::Expired;
  }
  if (auto nbf = claims.find("nbf"); nbf != claims.end()) {
    if (!nbf->is_number()) return TTimeClaims::Invalid;
    if (nbf->get<double>() > now + leeway) return TTimeClaims::NotYetValid;
  }
  return TTimeClaims::Valid;
}

}  // namespace lumora
