/*
 * Issues signed demo session tokens from a fixed claim table. Issue walks the table in order,
 * taking each value from the request's overrides, then the [token] section of the settings file,
 * then the table's fallback, and skips claims that have none; it then adds exp and signs the
 * compact JSON with the algorithm the settings name. OriginAllowed decides from the port and the
 * [backoffice] section which page origins may read a token. Both methods open the settings file on
 * every call, so nothing is kept between calls.
 */
#include "token_issuer.h"

#include <cstdint>
#include <ctime>
#include <stdexcept>

#include "platform/ini_file.h"
#include "platform/strings.h"
#include "token/jwt.h"

namespace backoffice {

namespace {

// One row of the claim table; integer marks the claims written as JSON numbers whenever their text
// is a plain integer.
struct ClaimSetting {
  const char* name;
  const char* fallback;  // nullptr: left out unless the settings give it
  bool integer;
};

// The same claims and defaults as the lumora-token tool, callback_url aside.
const ClaimSetting kClaims[] = {
    {"secctional_code", "1", false},
    {"connection_type", nullptr, false},
    {"store_cnpj", nullptr, false},
    {"tef_cnpj", nullptr, false},
    {"registration_token", nullptr, false},
    {"ip_address", "127.0.0.1", false},
    {"store_code", "00000000", false},
    {"additional_parameters", "", false},
    {"operator", "operador", false},
    {"sale_id", "1", true},
    {"company_id", "1", true},
    {"callback_url", "", false},
};

const char kTokenSection[] = "token";
constexpr int kDefaultLifetimeSeconds = 300;

bool IsInteger(const std::string& s) {
  size_t start = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  // At most 18 digits after the sign, so the std::stoll in Issue cannot overflow; "+42" passes,
  // while "", "-", "1e3" and " 7" fail.
  if (s.size() == start || s.size() - start > 18) return false;
  for (size_t i = start; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

}  // namespace

TTokenIssuer::TTokenIssuer(std::string settings_path, std::string self_url, std::string key)
    : settings_path_(std::move(settings_path)), self_url_(std::move(self_url)), key_(std::move(key)) {}

TIssuedToken TTokenIssuer::Issue(const std::map<std::string, std::string>& overrides) const {
  lumora::TIniFile ini(settings_path_);
  nlohmann::ordered_json claims = nlohmann::ordered_json::object();
  for (const ClaimSetting& c : kClaims) {
    std::string value;
    // An override wins even when its text is empty.
    if (auto it = overrides.find(c.name); it != overrides.end()) {
      value = it->second;
    } else if (ini.ValueExists(kTokenSection, c.name)) {
      value = ini.ReadString(kTokenSection, c.name, "");
      // An INI value is one line; the additional parameters are several.
      if (std::string(c.name) == "additional_parameters") value = lumora::StringReplaceAll(value, "\\n", "\n");
    } else if (c.fallback) {
      value = c.fallback;
    } else {
      continue;
    }
    // An empty callback_url from any source, overrides included, becomes the back office's own
    // URL.
    if (std::string(c.name) == "callback_url" && value.empty()) value = self_url_;
    // sale_id "12" becomes the number 12, while "12a" stays the string "12a".
    if (c.integer && IsInteger(value)) {
      claims[c.name] = std::stoll(value);
    } else {
      claims[c.name] = value;
    }
  }
  // A demo token is as good as a till's: it expires ([token] lifetime_seconds,
  // 0 for none).
  const int lifetime = ini.ReadInteger(kTokenSection, "lifetime_seconds", kDefaultLifetimeSeconds);
  // exp is in seconds since the epoch: with the default 300 and now at t it is t + 300; zero or a
  // negative lifetime leaves it out.
  if (lifetime > 0) claims["exp"] = static_cast<int64_t>(std::time(nullptr)) + lifetime;
  std::string alg_name = ini.ReadString(kTokenSection, "alg", "HS384");
  auto alg = lumora::JwsAlgorithmFromName(alg_name);
  if (!alg) throw std::runtime_error("unknown token algorithm \"" + alg_name + "\" in " + settings_path_);
  // The header names the algorithm by JwsAlgorithmName of the parsed value, not by the raw text of
  // the settings.
  std::string header = std::string(R"({"typ":"JWT","alg":")") + lumora::JwsAlgorithmName(*alg) + "\"}";
  TIssuedToken issued;
  // The returned claims are the same JSON that was signed, so the caller sees exactly what the
  // token carries.
  issued.token = lumora::SignJWS(*alg, key_, header,
                                 claims.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  issued.claims = std::move(claims);
  return issued;
}

bool TTokenIssuer::OriginAllowed(const std::string& origin, int port) const {
  if (origin.empty()) return false;
  std::string p = std::to_string(port);
  if (origin == "https://localhost:" + p || origin == "https://127.0.0.1:" + p) return true;
  lumora::TIniFile ini(settings_path_);
  for (const std::string& item : lumora::Split(ini.ReadString("backoffice", "allowed_origins", ""), ',')) {
    std::string allowed = lumora::Trim(item);
    // Items are trimmed, so "a, b" matches b; a "*" item allows any non-empty origin.
    if (allowed == "*" || allowed == origin) return true;
  }
  return false;
}

}  // namespace backoffice
