#pragma once
// The service's security settings: the token key of the installation
// (token_key_file), the rule for sales API base URLs and the certificate
// check of the registration (sales_api_verify_tls, sales_api_ca_file).
// Free functions and the keys' holder; any thread.
#include <functional>
#include <string>

#include "platform/ini_file.h"
#include "payment/registrar.h"
#include "platform/mutex.h"
#include "sales_api/rest.h"
#include "token/token_key.h"

namespace lumora {

// The installation's token keys: the key from token_key_file (the built-in
// key without it) and the next key of token_key_file_next, which only
// verifies (not usable when unset). Loaded on the service thread at start
// and continue, read by the connection threads.
class TTokenKeys {
 public:
  // Reads both keys from the settings and logs what was read, and the
  // sales API certificate warning.
  void Load(const TIniFile& ini, const std::function<void(const std::string&)>& log);
  TTokenKey Current() LUMORA_EXCLUDES(FLock);
  TTokenKey Next() LUMORA_EXCLUDES(FLock);

 private:
  TMutex FLock;
  TTokenKey FKey LUMORA_GUARDED_BY(FLock) = BuiltInTokenKey();
  TTokenKey FNext LUMORA_GUARDED_BY(FLock);
};

// Empty when url (already trimmed) may receive registrations: https, or
// http to a loopback address (localhost, 127.0.0.0/8, [::1]) for
// development. Otherwise the reason, naming the claim, for the client.
std::string CallbackUrlProblem(const std::string& url);

// The certificate check of the sales API registration, from the settings
// (read at every registration): sales_api_verify_tls (default 1) and
// sales_api_ca_file (empty: the system's store; a relative path is taken
// from the executable's folder).
TRestSecurity SalesApiSecurity(const TIniFile& ini);

// How a payment registers with the sales API, as the settings say now: the
// installation key, CallbackUrlProblem, SalesApiSecurity and
// registration_token_claims.
TRegistrar SalesApiRegistrar(const TIniFile& ini, TTokenKeys& keys);

// A settings path as a file name: relative ones from the executable's folder.
std::string SettingsPath(const std::string& value);

// The time of the clock as seconds since 1970-01-01 UTC.
int64_t UnixNow();

// Empty when the time claims of a verified token's payload admit it at
// nowUnixSeconds (CheckTimeClaims); otherwise which check failed, with the
// claim's value and the service's clock, for the service log.
std::string TimeClaimsProblem(const std::string& claimsJson, int64_t nowUnixSeconds);

}  // namespace lumora
