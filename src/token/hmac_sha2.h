#pragma once
// The three HMAC-SHA-2 algorithms a token may name in its "alg" header
// member, computed with OpenSSL's libcrypto. Pure functions; thread-safe.
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

enum class TJwsAlgorithm { HS256, HS384, HS512 };

// "HS256", "HS384" or "HS512" (exact letter case); anything else, "none"
// included, is no algorithm of ours.
std::optional<TJwsAlgorithm> JwsAlgorithmFromName(std::string_view name);
const char* JwsAlgorithmName(TJwsAlgorithm alg);

// The raw MAC of data under key (any length, empty included). Throws
// std::runtime_error if libcrypto fails.
std::string HmacSha2(TJwsAlgorithm alg, std::string_view key, std::string_view data);

}  // namespace lumora
