#pragma once
// The service's security settings: the token key of the installation
// (token_key_file), the rule for sales API base URLs and the certificate
// check of the registration (sales_api_verify_tls, sales_api_ca_file).
// Free functions; any thread. The key itself is kept by TDmSitef
// (LoadSecuritySettings, InstallationKey).
#include <string>

#include "platform/ini_file.h"
#include "sales_api/rest.h"

namespace lumora {

// Empty when url (already trimmed) may receive registrations: https, or
// http to a loopback address (localhost, 127.0.0.0/8, [::1]) for
// development. Otherwise the reason, naming the claim, for the client.
std::string CallbackUrlProblem(const std::string& url);

// The certificate check of the sales API registration, from the settings
// (read at every registration): sales_api_verify_tls (default 1) and
// sales_api_ca_file (empty: the system's store; a relative path is taken
// from the executable's folder).
TRestSecurity SalesApiSecurity(const TIniFile& ini);

// A settings path as a file name: relative ones from the executable's folder.
std::string SettingsPath(const std::string& value);

// The time of the clock as seconds since 1970-01-01 UTC.
int64_t UnixNow();

// Empty when the time claims of a verified token's payload admit it at
// nowUnixSeconds (CheckTimeClaims); otherwise which check failed, with the
// claim's value and the service's clock, for the service log.
std::string TimeClaimsProblem(const std::string& claimsJson, int64_t nowUnixSeconds);

}  // namespace lumora
