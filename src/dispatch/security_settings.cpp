// The token keys of the installation, read at service start and continue,
// and the transport rules of the sales API registration. The key is set on the
// service thread and read by the connection threads under TTokenKeys's lock.
#include "dispatch/security_settings.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "dispatch/error_texts.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "token/jwt.h"

namespace lumora {

namespace {


std::string UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

bool IsLoopbackHost(const std::string& host) {
  if (SameText(host, "localhost") || host == "[::1]") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

}  // namespace

std::string CallbackUrlProblem(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return kErrCallbackForm;
  // Any scheme is parsed here so that the answer is about the scheme.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return kErrCallbackForm;
  const std::string scheme = UrlPart(parsed.get(), CURLUPART_SCHEME);
  if (SameText(scheme, "https")) return "";
  if (SameText(scheme, "http") && IsLoopbackHost(UrlPart(parsed.get(), CURLUPART_HOST))) return "";
  return kErrCallbackScheme;
}

std::string SettingsPath(const std::string& value) {
  if (value.empty() || value[0] == '/') return value;
  return ExeDir() + value;
}

TRestSecurity SalesApiSecurity(const TIniFile& ini) {
  TRestSecurity security;
  security.VerifyPeer = ReadSettingBool(ini, "sales_api_verify_tls");
  security.CAFile = SettingsPath(ReadSettingString(ini, "sales_api_ca_file"));
  return security;
}

int64_t UnixNow() {
  Clock& clock = Clock::Get();
  const TDateTime local = clock.Now();
  const double utc_days = local - static_cast<double>(clock.UtcOffsetSeconds(local)) / 86400.0;
  constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a TDateTime
  return static_cast<int64_t>(std::floor((utc_days - kUnixEpochDays) * 86400.0 + 0.5));
}

namespace {

// The key named by setting (token_key_file or token_key_file_next), held to
// the installation's rule on its length. strict: a key shorter than
// min_bytes is refused; otherwise it is used with a warning (an install
// whose settings predate the rule).
TTokenKey LoadKeyFile(const TIniFile& ini, const char* setting, size_t min_bytes, bool strict,
                      const std::function<void(const std::string&)>& log) {
  const std::string path = SettingsPath(ReadSettingString(ini, setting));
  TTokenKey key = ReadTokenKeyFile(path);
  if (key.usable && !key.builtin && key.key.size() < min_bytes) {
    const std::string why = "chave de token com " + std::to_string(key.key.size()) + " bytes, menos que os " +
                            std::to_string(min_bytes) + " de token_key_min_bytes";
    if (strict) {
      key = TTokenKey{};
      key.problem = "Arquivo de " + why + ": " + path;
    } else {
      log("AVISO: " + std::string(setting) + ": " + why + " (" + path +
          "); aceita porque as configurações não têm token_key_min_bytes. Gere uma de 32 bytes ou mais "
          "(openssl rand -hex 32) e entregue-a ao emissor dos tokens e à API de vendas.");
    }
  }
  return key;
}

}  // namespace

std::string TimeClaimsProblem(const std::string& claimsJson, int64_t nowUnixSeconds) {
  const TTimeClaims verdict = CheckTimeClaims(claimsJson, nowUnixSeconds);
  if (verdict == TTimeClaims::Valid) return "";
  if (verdict == TTimeClaims::Invalid) return "token com exp ou nbf que não é um número.";
  // Numbers only: nothing of the token's text reaches the log.
  const nlohmann::json claims = nlohmann::json::parse(claimsJson, nullptr, false);
  const char* name = verdict == TTimeClaims::Expired ? "exp" : "nbf";
  char value[64];
  std::snprintf(value, sizeof value, "%.0f", claims.at(name).get<double>());
  const std::string clock = "relógio do serviço " + std::to_string(nowUnixSeconds) + " UTC, tolerância " +
                            std::to_string(kTokenClockSkewSeconds) +
                            " s; confira o relógio do emissor e o desta máquina.";
  if (verdict == TTimeClaims::Expired) return std::string("token expirado (exp ") + value + ", " + clock + ")";
  return std::string("token ainda não válido (nbf ") + value + ", " + clock + ")";
}

void TTokenKeys::Load(const TIniFile& ini, const std::function<void(const std::string&)>& log) {
  // Settings written before the length rule existed have no
  // token_key_min_bytes: their short key keeps the tills working, warned.
  const bool strict = ini.ValueExists("sitef", "token_key_min_bytes") || !FileExists(ini.FileName());
  const size_t min_bytes = static_cast<size_t>(ReadSettingInt(ini, "token_key_min_bytes"));

  TTokenKey key = LoadKeyFile(ini, "token_key_file", min_bytes, strict, log);
  const std::string key_setting = ReadSettingString(ini, "token_key_file");
  if (key.builtin)
    log("Chave de token: a chave embutida no executável, a mesma de toda instalação "
             "(defina token_key_file); quem a conhece inicia sessões.");
  else if (key.usable) log("Chave de token lida de " + SettingsPath(key_setting) + ".");
  else log("Chave de token indisponível, nenhuma sessão será iniciada: " + key.problem);

  // The next key verifies tokens too while the chain changes keys over; the
  // sales API's token stays signed with token_key_file's.
  TTokenKey next;
  const std::string next_setting = ReadSettingString(ini, "token_key_file_next");
  if (!next_setting.empty()) {
    next = LoadKeyFile(ini, "token_key_file_next", min_bytes, strict, log);
    if (next.usable) log("Próxima chave de token lida de " + SettingsPath(next_setting) + ".");
    else log("Próxima chave de token indisponível, só a atual verifica os tokens: " + next.problem);
  }
  {
    TMutexLock lock(FLock);
    FKey = std::move(key);
    FNext = std::move(next);
  }
  if (!SalesApiSecurity(ini).VerifyPeer)
    log("AVISO: sales_api_verify_tls=0: o certificado da API de vendas não é verificado.");
}

TRegistrar SalesApiRegistrar(const TIniFile& ini, TTokenKeys& keys) {
  TRegistrar registrar;
  registrar.key = keys.Current();
  registrar.url_problem = CallbackUrlProblem;
  registrar.security = SalesApiSecurity(ini);
  registrar.token_claims = ReadSettingBool(ini, "registration_token_claims");
  return registrar;
}

TTokenKey TTokenKeys::Current() {
  TMutexLock lock(FLock);
  return FKey;
}

TTokenKey TTokenKeys::Next() {
  TMutexLock lock(FLock);
  return FNext;
}

}  // namespace lumora
