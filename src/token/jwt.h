#pragma once
// Access tokens: JSON Web Tokens in the JWS compact serialization with an
// HMAC-SHA-2 signature under the key shared by the service and its partners.
// The service signs one token (the sales API's, HS384, no claims) and
// verifies the session token that opens a session (HS256/384/512). Claims
// travel as JSON text: the caller serialises them for signing and parses
// them after verification. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "token/hmac_sha2.h"

namespace lumora {

// The shared key: 32 characters used as their bytes, for both directions.
std::string_view SharedTokenKey();

// The verifier's own texts, handed on to the client as they are.
inline constexpr const char* kJweTokenText =
    "Compact Serialization appears to be a JWE Token wich is not (yet) supported";
inline constexpr const char* kMalformedTokenText = "Malformed Compact Serialization";

// The service's token: header {"typ":"JWT","alg":"HS384"} and claimsJson as
// the payload ("{}" when empty), signed with HMAC-SHA-384 under secretKey.
// claimsJson must already be the compact wire text of a JSON object;
// anything else throws std::invalid_argument.
std::string GenerateJWT(std::string_view secretKey, std::string_view claimsJson = {});

// The sales API's registration token. By default GenerateJWT over "{}", the
// same for every registration, which is what partners verify. A partner that
// checks claims gets, with claims given, iat (issuedAt), exp
// (kRegistrationTokenSeconds later), jti (id, unique per registration) and
// sale_id, so a token seen in a proxy's log soon stops being accepted and
// names one sale.
inline constexpr int64_t kRegistrationTokenSeconds = 300;
struct TRegistrationClaims {
  int64_t issuedAt = 0;  // seconds since 1970-01-01 UTC
  std::string id;
  int64_t saleId = 0;
};
std::string RegistrationToken(std::string_view secretKey, const std::optional<TRegistrationClaims>& claims);

// Signs headerJson and payloadJson exactly as given with alg, without
// looking at either: for tools and tests that need tokens of any shape.
std::string SignJWS(TJwsAlgorithm alg, std::string_view secretKey, std::string_view headerJson,
                    std::string_view payloadJson);

enum class TTokenStatus {
  Verified,     // signature matches
  NotVerified,  // decodable, but the signature does not match
  Undecodable,  // a part does not decode or parse (or names a member twice), "alg" is
                // missing or not ours, or the header has "crit"
  Malformed,    // not three parts; message holds the text for the client
};

struct TTokenCheck {
  TTokenStatus status = TTokenStatus::Malformed;
  std::string message;  // kJweTokenText or kMalformedTokenText when Malformed, else empty
  std::string header;   // decoded header JSON text (Verified, NotVerified)
  std::string claims;   // decoded payload JSON text, always an object (Verified, NotVerified)
};

// Checks a compact token with secretKey. No claim is examined here: the
// caller checks the time claims with CheckTimeClaims.
// Never throws for any token text (only if libcrypto itself fails).
TTokenCheck VerifyJWT(std::string_view token, std::string_view secretKey = SharedTokenKey());

// The time claims of a verified token's payload (RFC 7519 "exp" and "nbf",
// seconds since 1970-01-01 UTC, whole or not).
enum class TTimeClaims {
  Valid,        // within both bounds, or the claims are absent
  Expired,      // "exp" at or before now - leeway
  NotYetValid,  // "nbf" after now + leeway
  Invalid,      // "exp" or "nbf" is not a number, or the payload is not an object
};
inline constexpr int64_t kTokenClockSkewSeconds = 60;
TTimeClaims CheckTimeClaims(std::string_view claimsJson, int64_t nowUnixSeconds,
                            int64_t leewaySeconds = kTokenClockSkewSeconds);

}  // namespace lumora
