// The token key of the installation, read once at service start, and the
// transport rules of the sales API registration. The key is set on the
// service thread and read by the connection threads under FTokenKeyLock.
#include "dispatch/security_settings.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cmath>
#include <memory>

#include "dispatch/dm_sitef.h"
#include "dispatch/error_texts.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/strings.h"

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
  security.VerifyPeer = ini.ReadBool("sitef", "sales_api_verify_tls", true);
  security.CAFile = SettingsPath(Trim(ini.ReadString("sitef", "sales_api_ca_file", "")));
  return security;
}

int64_t UnixNow() {
  Clock& clock = Clock::Get();
  const TDateTime local = clock.Now();
  const double utc_days = local - static_cast<double>(clock.UtcOffsetSeconds(local)) / 86400.0;
  constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as a TDateTime
  return static_cast<int64_t>(std::floor((utc_days - kUnixEpochDays) * 86400.0 + 0.5));
}

void TDmSitef::LoadSecuritySettings() {
  const TIniFile& ini = FHost.iniConfig();
  const std::string key_setting = Trim(ini.ReadString("sitef", "token_key_file", ""));
  TTokenKey key = ReadTokenKeyFile(SettingsPath(key_setting));
  if (key.builtin)
    GravaLog("Chave de token: a chave embutida no executável, a mesma de toda instalação (defina token_key_file).");
  else if (key.usable) GravaLog("Chave de token lida de " + SettingsPath(key_setting) + ".");
  else GravaLog("Chave de token indisponível, nenhuma sessão será iniciada: " + key.problem);
  {
    std::lock_guard<std::mutex> lock(FTokenKeyLock);
    FTokenKey = std::move(key);
  }
  if (!ini.ReadBool("sitef", "sales_api_verify_tls", true))
    GravaLog("AVISO: sales_api_verify_tls=0: o certificado da API de vendas não é verificado.");
}

TTokenKey TDmSitef::InstallationKey() {
  std::lock_guard<std::mutex> lock(FTokenKeyLock);
  return FTokenKey;
}

}  // namespace lumora
