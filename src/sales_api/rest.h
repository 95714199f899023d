#pragma once
// uRest: one HTTP request with the settings the sales API call needs
// (libcurl): HTTP and HTTPS only, at most kRestMaxRedirects redirects and
// only to https, 60 s time-out, TLS 1.2 or newer with the server certificate
// verified (TRestSecurity), no user agent, an answer body of at most
// kRestMaxBodyBytes, every status returned as a response (5xx too). Only a
// transport failure (no connection, TLS failure, time-out, a cut or oversized
// answer, a refused redirect) is an error. Stateless; any thread may call it.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora {

enum class TRestMethod { rmGET, rmPOST, rmPUT, rmPATCH, rmDELETE };

enum class TRestParamKind {
  pkGETorPOST,  // added to the query string
  pkURLSEGMENT, // replaces "{name}" in the URL
  pkHTTPHEADER, // a request header
};

struct TRestParam {
  std::string Name;
  std::string Value;
  TRestParamKind Kind = TRestParamKind::pkGETorPOST;
  bool DoNotEncode = false;  // the value goes as it stands (headers always do)
};

struct TRestResponse {
  int StatusCode = 0;
  std::string StatusText;  // reason phrase of the final answer ("Internal Server Error")
  std::string Content;     // body of the final answer
};

// A transport failure: the message is "Request Error " + the failure's text;
// kind says what failed, for the service's metrics.
enum class TRestFailure { Transport, Timeout, Tls };
class ERestRequestError : public std::runtime_error {
 public:
  explicit ERestRequestError(const std::string& what, TRestFailure kind = TRestFailure::Transport)
      : std::runtime_error(what), kind_(kind) {}
  TRestFailure Kind() const { return kind_; }

 private:
  TRestFailure kind_;
};

constexpr int kRestTimeoutMs = 60000;
constexpr long kRestMaxRedirects = 5;
constexpr size_t kRestMaxBodyBytes = 1024 * 1024;

// How the server's certificate is checked.
struct TRestSecurity {
  // false accepts any certificate and name (for a partner that cannot be
  // verified; the caller warns about it).
  bool VerifyPeer = true;
  // PEM file of the authorities to trust instead of the system's store;
  // empty: the system's store.
  std::string CAFile;
};

// The time-out the sales registration uses: kRestTimeoutMs unless a test has
// shortened it with ScopedRestTimeout (to reach the slow-server path without
// waiting a minute). Thread-safe.
int RestTimeoutMs();

class ScopedRestTimeout {
 public:
  explicit ScopedRestTimeout(int timeout_ms);
  ~ScopedRestTimeout();
  ScopedRestTimeout(const ScopedRestTimeout&) = delete;
  ScopedRestTimeout& operator=(const ScopedRestTimeout&) = delete;

 private:
  int previous_;
};

// Performs one request; Body is sent as application/json (UTF-8) for the
// methods that carry one. Throws ERestRequestError on a transport failure.
TRestResponse ExecuteRestRequest(TRestMethod Method, const std::string& URL, const std::vector<TRestParam>& Params,
                                 const std::string& Body, int TimeoutMs = kRestTimeoutMs,
                                 const TRestSecurity& Security = {});

// Connects to URL (http: TCP only; https: TCP and the TLS handshake, checked
// as the requests above check it) and closes without sending a request; empty
// when it worked, else libcurl's reason. Resolution, connection and handshake
// together take at most TimeoutMs. Direct: never through the proxy the
// environment may name.
std::string RestConnectOnly(const std::string& URL, const TRestSecurity& Security, int TimeoutMs, bool Direct);

}  // namespace lumora
