#pragma once
// The TLS profile of every server of the project (the service's listener and
// the back office): TLS 1.3 and 1.2, TLS 1.2 only with ECDHE key exchange and
// AEAD ciphers (AES-GCM, ChaCha20-Poly1305), no renegotiation, no
// compression. Applied once to a context before it serves; thread-safe as
// OpenSSL's context set-up is.
#include <openssl/ssl.h>

#include <string>

namespace lumora {

// The TLS 1.2 suites offered with the RSA certificate, in preference order.
inline constexpr const char kTls12CipherList[] =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305";

// "1.2" -> TLS1_2_VERSION, "1.3" -> TLS1_3_VERSION; anything else -> 0.
int ParseTlsMinVersion(const std::string& text);

// Throws std::runtime_error when OpenSSL refuses a part of the profile.
void ApplyTlsProfile(SSL_CTX* ctx, int min_version = TLS1_2_VERSION);

}  // namespace lumora
