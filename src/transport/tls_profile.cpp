/*
 * Maps a minimum-version text to an OpenSSL version constant and applies the server TLS profile to
 * a context. The profile covers the version range, the TLS 1.2 cipher list and the context
 * options.
 */
#include "transport/tls_profile.h"

#include <stdexcept>

#include "platform/strings.h"

namespace lumora {

int ParseTlsMinVersion(const std::string& text) {
  const std::string t = Trim(text);
  if (t == "1.2") return TLS1_2_VERSION;
  if (t == "1.3") return TLS1_3_VERSION;
  return 0;
}

void ApplyTlsProfile(SSL_CTX* ctx, int min_version) {
  // Any other value, including the 0 that ParseTlsMinVersion returns for unknown text, falls back
  // to TLS 1.2.
  if (min_version != TLS1_3_VERSION) min_version = TLS1_2_VERSION;
  if (SSL_CTX_set_min_proto_version(ctx, min_version) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
    throw std::runtime_error("TLS: protocol versions refused");
  if (SSL_CTX_set_cipher_list(ctx, kTls12CipherList) != 1) throw std::runtime_error("TLS: cipher list refused");
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
}

}  // namespace lumora
