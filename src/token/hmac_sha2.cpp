/*
 * Maps JWS algorithm names to TJwsAlgorithm and back, and computes an HMAC with the matching SHA-2
 * digest through libcrypto's one-shot HMAC call, returning the raw MAC bytes.
 */
#include "token/hmac_sha2.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <stdexcept>

namespace lumora {

std::optional<TJwsAlgorithm> JwsAlgorithmFromName(std::string_view name) {
  if (name == "HS256") return TJwsAlgorithm::HS256;
  if (name == "HS384") return TJwsAlgorithm::HS384;
  if (name == "HS512") return TJwsAlgorithm::HS512;
  return std::nullopt;
}

const char* JwsAlgorithmName(TJwsAlgorithm alg) {
  switch (alg) {
    case TJwsAlgorithm::HS256: return "HS256";
    case TJwsAlgorithm::HS384: return "HS384";
    case TJwsAlgorithm::HS512: return "HS512";
  }
  // Reached only if alg holds a value outside the three enumerators.
  return "";
}

std::string HmacSha2(TJwsAlgorithm alg, std::string_view key, std::string_view data) {
  // Any value other than HS256 or HS384 selects SHA-512.
  const EVP_MD* md = alg == TJwsAlgorithm::HS256   ? EVP_sha256()
                     : alg == TJwsAlgorithm::HS384 ? EVP_sha384()
                                                   : EVP_sha512();
  // libcrypto refuses a null key pointer even with length 0.
  static const unsigned char kNoKey = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  // HMAC takes the key length as an int, so a longer key is refused before the cast could wrap.
  if (key.size() > size_t(INT_MAX)) throw std::runtime_error("Falha ao calcular HMAC.");
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(md, key_bytes, int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), mac, &mac_len)) {
    throw std::runtime_error("Falha ao calcular HMAC.");
  }
  // mac_len is the digest size: 32, 48 or 64 bytes for SHA-256, SHA-384 or SHA-512.
  return std::string(reinterpret_cast<const char*>(mac), mac_len);
}

}  // namespace lumora
