/*
 * Builds the checks of a diagnosis, each a TDiagnosisCheck holding a name, ok and a Portuguese
 * detail for the client. They cover the TEF library, the TEF gateway and the sales API reached
 * through RestConnectOnly, the journal folder tested by a write and its free space, the CUPS
 * printer queue, the certificate's expiry and settings worth a warning. DiagnosisReady decides
 * readiness from five named checks, and DiagnosisReply puts that verdict together with every check
 * into one JSON reply.
 */
#include "dispatch/diagnosis.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "wire/json_writer.h"

namespace lumora {
namespace {

// scheme://host[:port] of a URL, or empty when it has no host.
std::string Origin(const std::string& url, std::string& scheme) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return "";
  scheme = LowerCase(url.substr(0, sep));
  const size_t end = url.find_first_of("/?#", sep + 3);
  const std::string authority = url.substr(sep + 3, end == std::string::npos ? std::string::npos : end - sep - 3);
  // An authority holding user information (an '@') is refused rather than probed.
  if (authority.empty() || authority.find('@') != std::string::npos) return "";
  return scheme + "://" + authority;
}

TDiagnosisCheck Check(const char* name, bool ok, std::string detail) { return {name, ok, std::move(detail)}; }

}  // namespace

TDiagnosisCheck CheckTefLibrary(const std::string& path, bool loaded, const std::string& version, bool stand_in) {
  if (!FileExists(path)) return Check("tef_library", false, "biblioteca TEF não encontrada: " + path);
  std::string detail = path + (version.empty() ? std::string() : ", versão " + version);
  // stand_in only adds a note to the detail and does not make the check fail.
  if (stand_in) detail += " (biblioteca substituta do projeto, sem servidor TEF real)";
  if (!loaded) return Check("tef_library", false, "biblioteca TEF não carregada: " + detail);
  return Check("tef_library", true, "carregada: " + detail);
}

TGatewayAddress TefGatewayAddress(const std::string& server_address, bool tls, const std::string& tls_host) {
  TGatewayAddress g;
  // With TLS the host comes from tls_host and the default port is kTefGatewayTlsPort; an explicit
  // port overrides the default.
  std::string address = Trim(tls ? tls_host : server_address);
  g.port = tls ? kTefGatewayTlsPort : kTefGatewayPlainPort;
  if (!address.empty() && address[0] == '[') {
    const size_t close = address.find(']');
    if (close == std::string::npos) return g;  // no host: the check says so
    g.host = address.substr(1, close - 1);
    // "[::1]:4096" gives host "::1" and port 4096; a port that is not a number becomes 0, which
    // CheckTefGateway refuses.
    if (close + 1 < address.size() && address[close + 1] == ':') g.port = StrToIntDef(address.substr(close + 2), 0);
    return g;
  }
  const size_t colon = address.find(':');
  if (colon != std::string::npos && address.find(':', colon + 1) == std::string::npos) {
    g.host = address.substr(0, colon);
    g.port = StrToIntDef(address.substr(colon + 1), 0);
  } else {
    g.host = address;  // a bare IPv6 address has several colons and no port
  }
  return g;
}

TDiagnosisCheck CheckTefGateway(const TGatewayAddress& gateway, int timeout_ms) {
  if (gateway.host.empty()) return Check("tef_gateway", false, "endereço do servidor TEF não configurado");
  if (gateway.port <= 0 || gateway.port > 65535) return Check("tef_gateway", false, "porta do servidor TEF inválida");
  // An IPv6 host is put back in brackets for the URL and for the detail.
  const bool v6 = gateway.host.find(':') != std::string::npos;
  const std::string where = (v6 ? "[" + gateway.host + "]" : gateway.host) + ":" + std::to_string(gateway.port);
  // An empty result from RestConnectOnly means the connection was made.
  const std::string problem = RestConnectOnly("http://" + where + "/", {}, timeout_ms, true);
  if (!problem.empty()) return Check("tef_gateway", false, "sem conexão com " + where + ": " + problem);
  return Check("tef_gateway", true, "conectado a " + where);
}

TDiagnosisCheck CheckSalesApi(const std::string& callback_url, const TRestSecurity& security, int timeout_ms) {
  std::string scheme;
  const std::string origin = Origin(Trim(callback_url), scheme);
  if (origin.empty() || (scheme != "https" && scheme != "http"))
    return Check("sales_api", false, "URL da API de vendas da sessão inválida");
  // Only the origin is probed, never the callback URL's path.
  const std::string problem = RestConnectOnly(origin + "/", security, timeout_ms, false);
  if (!problem.empty()) return Check("sales_api", false, "sem conexão com " + origin + ": " + problem);
  if (scheme == "http") return Check("sales_api", true, "conectado a " + origin + " (sem TLS)");
  return Check("sales_api", true,
               "TLS estabelecido com " + origin + (security.VerifyPeer ? "" : " (certificado não verificado)"));
}

TDiagnosisCheck CheckJournal(const std::string& folder, bool journal_open, size_t entries) {
  const std::string count = std::to_string(entries) + " operações";
  // A file made and removed: the permission bits alone do not say it for
  // root, nor for a read-only or full disk.
  // Its own name per call: diagnoses run at once on several connections.
  static std::atomic<uint64_t> probes{0};
  // The pid and the counter keep concurrent diagnoses, and other processes, away from each other's
  // probe file. The name is appended to folder as it is, so folder must end with its delimiter.
  const std::string probe =
      folder + ".diagnosis-" + std::to_string(::getpid()) + "-" + std::to_string(probes.fetch_add(1) + 1);
  // O_EXCL makes a leftover file with the same name fail the check instead of passing it.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Check("journal", false, "pasta do diário não aceita gravações: " + folder + "; " + count);
  ::close(fd);
  ::unlink(probe.c_str());
  struct statvfs fs {};
  // The order fixes which problem is reported: a writable folder first, then known free space,
  // then the floor, then whether the journal itself is open.
  if (::statvfs(folder.c_str(), &fs) != 0) return Check("journal", false, "espaço livre desconhecido; " + count);
  const uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  const std::string space = std::to_string(free_bytes >> 20) + " MiB livres";
  if (free_bytes < kJournalMinFreeBytes) return Check("journal", false, "pouco espaço: " + space + "; " + count);
  if (!journal_open) return Check("journal", false, "o diário não aceita gravações; " + space + "; " + count);
  return Check("journal", true, space + "; " + count);
}

TPrinterState QueryPrinter(const std::string& printer, int timeout_ms) {
  TPrinterState s;
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, timeout_ms, nullptr);
  // When the scheduler is unreachable, every field keeps its default, and CheckPrint reports that
  // the scheduler does not respond.
  if (!http) return s;
  s.scheduler = true;
  // httpSetTimeout takes seconds, so 1500 ms becomes 1.5.
  httpSetTimeout(http, timeout_ms / 1000.0, nullptr, nullptr);
  if (cups_dest_t* dest = cupsGetNamedDest(http, printer.c_str(), nullptr)) {
    s.found = true;
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    // A printer that has no printer-state option is taken as enabled.
    s.enabled = !state || std::string(state) != "5";  // 5: stopped
    s.accepting = accepting && std::string(accepting) == "true";
    cupsFreeDests(1, dest);
    cups_job_t* jobs = nullptr;
    // myjobs is 0, so the active jobs of every user are counted; a negative result is shown as 0.
    const int n = cupsGetJobs2(http, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
    s.jobs = n > 0 ? n : 0;
    cupsFreeJobs(n, jobs);
  }
  httpClose(http);
  return s;
}

TDiagnosisCheck CheckPrint(const std::string& printer, const TPrinterState& state) {
  if (Trim(printer).empty()) return Check("print", false, "nenhuma impressora configurada (printer)");
  const std::string jobs = std::to_string(state.jobs) + " trabalhos na fila";
  if (!state.scheduler) return Check("print", false, "o servidor CUPS não responde");
  if (!state.found) return Check("print", false, "impressora não encontrada: " + printer);
  if (!state.enabled) return Check("print", false, "fila " + printer + " desativada; " + jobs);
  if (!state.accepting) return Check("print", false, "fila " + printer + " não aceita trabalhos; " + jobs);
  return Check("print", true, "fila " + printer + " ativa; " + jobs);
}

TDiagnosisCheck CheckCertificate(const std::string& cert_file, std::time_t now) {
  FILE* f = std::fopen(cert_file.c_str(), "r");
  if (!f) return Check("certificate", false, "certificado não encontrado: " + cert_file);
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) return Check("certificate", false, "certificado ilegível: " + cert_file);
  ASN1_TIME* at = ASN1_TIME_set(nullptr, now);
  int days = 0, seconds = 0;
  const bool ok = at && ASN1_TIME_diff(&days, &seconds, at, X509_get0_notAfter(cert));
  ASN1_TIME_free(at);
  X509_free(cert);
  if (!ok) return Check("certificate", false, "validade do certificado ilegível");
  // ASN1_TIME_diff gives the span from now to notAfter; a negative span means the certificate has
  // expired.
  if (days < 0 || (days == 0 && seconds < 0)) return Check("certificate", false, "certificado expirado");
  const std::string text = "expira em " + std::to_string(days) + " dias";
  // A certificate that expires in fewer than kCertificateWarnDays days is reported as not ok,
  // though still valid, with the same days text.
  return Check("certificate", days >= kCertificateWarnDays, text);
}

std::optional<std::time_t> CertificateExpiry(const std::string& cert_file) {
  FILE* f = std::fopen(cert_file.c_str(), "r");
  if (!f) return std::nullopt;
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) return std::nullopt;
  struct tm when {};
  const bool ok = ASN1_TIME_to_tm(X509_get0_notAfter(cert), &when) == 1;
  X509_free(cert);
  if (!ok) return std::nullopt;
  // timegm reads the broken-down time as UTC.
  return timegm(&when);
}

TDiagnosisCheck CheckSettings(const TIniFile& ini, bool builtin_token_key, bool every_origin) {
  std::vector<std::string> warnings;
  if (builtin_token_key) warnings.push_back("chave de token embutida (defina token_key_file)");
  if (every_origin) warnings.push_back("allowed_origins admite todas as origens");
  // A sales_api_verify_tls that reads as false is warned about, and so is a retention of zero days
  // or less.
  if (!ReadSettingBool(ini, "sales_api_verify_tls"))
    warnings.push_back("sales_api_verify_tls=0: certificado da API de vendas não verificado");
  if (ReadSettingInt(ini, "log_retention_days") <= 0)
    warnings.push_back("log_retention_days=0: registros guardados sem limite");
  std::string detail;
  // Warnings are joined with "; ", and no warning gives "sem avisos".
  for (const std::string& w : warnings) detail += (detail.empty() ? "" : "; ") + w;
  return Check("settings", warnings.empty(), warnings.empty() ? "sem avisos" : detail);
}

bool DiagnosisReady(const std::vector<TDiagnosisCheck>& checks) {
  int needed = 0;
  for (const TDiagnosisCheck& c : checks) {
    // Each check whose name is in the set adds one, and a failing one ends the test at once;
    // checks with other names, such as print or certificate, do not affect readiness.
    for (const char* name : {"tef_library", "pinpad", "tef_gateway", "sales_api", "journal"}) {
      if (c.name != name) continue;
      if (!c.ok) return false;
      ++needed;
    }
  }
  // All five names must appear, so if one is absent the reply is not ready.
  return needed == 5;
}

std::string DiagnosisReply(const std::vector<TDiagnosisCheck>& checks) {
  std::vector<std::string> items;
  for (const TDiagnosisCheck& c : checks)
    items.push_back(TJsonWriter().Add("name", c.name).Add("ok", c.ok).Add("detail", c.detail).ToString());
  return TJsonWriter()
      .Add("type", "diagnosis")
      .Add("ready", DiagnosisReady(checks))
      .AddRaw("checks", JsonArray(items))
      .ToString();
}

}  // namespace lumora
