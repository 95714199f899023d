#pragma once
// The checks of route "/diagnosis": whether this lane can take a payment
// before a customer waits for it. Each check is a free function that takes
// what it looks at as arguments (so a test runs it without the data module),
// waits at most the time it is given, and moves no money: the network checks
// connect and, for the sales API, complete a TLS handshake, and send nothing.
// Any thread.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/ini_file.h"
#include "sales_api/rest.h"

namespace lumora {

struct TDiagnosisCheck {
  std::string name;
  bool ok = false;
  std::string detail;
};

// What each network check may wait; they run side by side, so the whole
// answer stays within 5 s.
inline constexpr int kDiagnosisNetworkMs = 3000;
// Days of validity under which the service's certificate is reported.
inline constexpr int kCertificateWarnDays = 30;
// Free space under which the journal's disk is reported.
inline constexpr uint64_t kJournalMinFreeBytes = uint64_t{64} << 20;
// The ports the TEF library reaches its gateway on when the address names none.
inline constexpr int kTefGatewayPlainPort = 4096;
inline constexpr int kTefGatewayTlsPort = 443;

// "tef_library": the file the driver loads, whether it is loaded, its version;
// stand_in: the file is the project's stand-in library (the detail says so,
// since such a till takes no real payment).
TDiagnosisCheck CheckTefLibrary(const std::string& path, bool loaded, const std::string& version,
                                bool stand_in = false);

// Where the TEF library reaches its gateway: the session's server address
// ("host" or "host:port", "[v6]:port"), or with the TLS set-up the TLS
// endpoint host of the settings; the library's port when none is named.
struct TGatewayAddress {
  std::string host;
  int port = 0;
};
TGatewayAddress TefGatewayAddress(const std::string& server_address, bool tls, const std::string& tls_host);
// "tef_gateway": a TCP connection to the gateway, closed at once.
TDiagnosisCheck CheckTefGateway(const TGatewayAddress& gateway, int timeout_ms);

// "sales_api": a TLS handshake with the host of the session's sales API base
// URL, its certificate checked as the registration checks it; no request.
TDiagnosisCheck CheckSalesApi(const std::string& callback_url, const TRestSecurity& security, int timeout_ms);

// "journal": its folder takes a new file (one is made and removed), its disk
// has room, the journal takes writes; entries: operations it holds.
TDiagnosisCheck CheckJournal(const std::string& folder, bool journal_open, size_t entries);

// What CUPS says of a print queue.
struct TPrinterState {
  bool scheduler = false;  // the scheduler answered
  bool found = false;      // it knows the queue
  bool enabled = false;    // not stopped
  bool accepting = false;  // takes new jobs
  int jobs = 0;            // jobs not yet done
};
// Asks the scheduler of this machine (CUPS_SERVER when set).
TPrinterState QueryPrinter(const std::string& printer, int timeout_ms);
// "print": printer set, queue known, enabled and accepting; jobs waiting.
TDiagnosisCheck CheckPrint(const std::string& printer, const TPrinterState& state);

// "certificate": days until the service's TLS certificate (PEM) expires;
// not ok under kCertificateWarnDays.
TDiagnosisCheck CheckCertificate(const std::string& cert_file, std::time_t now);
// When the certificate (PEM) expires; nullopt when it cannot be read.
std::optional<std::time_t> CertificateExpiry(const std::string& cert_file);

// "settings": warnings on settings that weaken the installation (the
// built-in token key, every origin admitted, the sales API certificate
// unchecked, logs kept for ever).
TDiagnosisCheck CheckSettings(const TIniFile& ini, bool builtin_token_key, bool every_origin);

// ready: the checks a payment needs are all ok.
bool DiagnosisReady(const std::vector<TDiagnosisCheck>& checks);
// {"type":"diagnosis","ready":...,"checks":[{"name","ok","detail"},...]}
std::string DiagnosisReply(const std::vector<TDiagnosisCheck>& checks);

}  // namespace lumora
