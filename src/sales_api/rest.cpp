/*
 * Sends one HTTP request through libcurl and turns the outcome into a TRestResponse or an
 * ERestRequestError. ExecuteRestRequest builds the URL and header list from the parameters. It
 * then points libcurl's body and header callbacks at one TTransfer, which keeps only the last
 * answer's body and reason phrase and caps the body's size. ApplyTls gives ExecuteRestRequest and
 * RestConnectOnly the same certificate checks, and GlobalInit runs once before any handle is made.
 * The registration time-out is an atomic that ScopedRestTimeout swaps and restores.
 */
#include "sales_api/rest.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace lumora {

namespace {

// Sorts a failed transfer into a metrics kind: only the time-out code gives Timeout, the listed
// TLS codes give Tls, and every other code (refused connection, too many redirects, a write abort)
// gives Transport.
TRestFailure FailureOf(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return TRestFailure::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return TRestFailure::Tls;
    default: return TRestFailure::Transport;
  }
}

// The first caller runs the process-wide libcurl initialisation; call_once makes concurrent first
// requests wait for it rather than run it twice.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reason phrases for answers that carry none (HTTP/2) or an empty one.
const char* StandardReason(long code) {
  // Codes outside this list give an empty string, so StatusText can be empty when the server sent
  // no phrase.
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// One instance per request, shared by OnBody and OnHeader through their user pointers; each status
// line resets it, so after redirects it holds only the final answer.
struct TTransfer {
  std::string body;
  std::string reason;  // of the last status line seen (redirects pass several)
  bool too_large = false;
};

// The size check runs before appending: with 1048000 bytes held and a 1000-byte chunk, 1049000
// exceeds the 1048576-byte cap, so too_large is set and nothing is appended.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  // A server must not make the service hold an answer without end.
  if (t->body.size() + size * count > kRestMaxBodyBytes) {
    t->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  t->body.append(data, size * count);
  return size * count;
}

// Called once per header line; only status lines change state. "HTTP/1.1 404 Not Found\r\n" gives
// the reason "Not Found", while a line with a single space such as "HTTP/1.1 200\r\n" leaves the
// reason empty.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<TTransfer*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // Drops the body of a redirect answer already received, so Content is only the final answer's
    // body.
    t->body.clear();  // a new answer begins (after a redirect)
    t->reason.clear();
    size_t code_start = line.find(' ');
    size_t reason_start = code_start == std::string::npos ? std::string::npos : line.find(' ', code_start + 1);
    if (reason_start != std::string::npos) {
      std::string reason = line.substr(reason_start + 1);
      while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
      t->reason = reason;
    }
  }
  // Every header line is accepted; returning less than its length would abort the transfer.
  return size * count;
}

// Percent-encodes text; when libcurl returns null, the text goes unencoded. The unique_ptr frees
// libcurl's buffer with curl_free.
std::string Escape(CURL* curl, const std::string& text) {
  std::unique_ptr<char, decltype(&curl_free)> e(curl_easy_escape(curl, text.data(), static_cast<int>(text.size())),
                                                &curl_free);
  return e ? std::string(e.get()) : text;
}

// How every connection to the sales API checks the server: the registration
// and the diagnosis's handshake agree on it.
void ApplyTls(CURL* c, const TRestSecurity& security) {
  // Peer and host checks switch together: with VerifyPeer false, any certificate and any name are
  // accepted.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, security.VerifyPeer ? 1L : 0L);
  // Value 2 makes libcurl require that the certificate names the host in the URL.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, security.VerifyPeer ? 2L : 0L);
  // An empty CAFile leaves libcurl's default authority store in place.
  if (!security.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, security.CAFile.c_str());
  // TLS 1.2 or newer; the cipher suites stay OpenSSL's defaults.
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
}

// The trailing return covers values outside the enumeration, which the switch does not handle.
const char* MethodName(TRestMethod m) {
  switch (m) {
    case TRestMethod::rmGET: return "GET";
    case TRestMethod::rmPOST: return "POST";
    case TRestMethod::rmPUT: return "PUT";
    case TRestMethod::rmPATCH: return "PATCH";
    case TRestMethod::rmDELETE: return "DELETE";
  }
  return "GET";
}

// Read only through RestTimeoutMs; ExecuteRestRequest does not read it and takes its own TimeoutMs
// argument.
std::atomic<int> g_rest_timeout_ms{kRestTimeoutMs};

}  // namespace

int RestTimeoutMs() { return g_rest_timeout_ms.load(); }

// exchange sets the new value and keeps the old one in one atomic step; the destructor puts the
// old one back, so nested scopes unwind in reverse order.
ScopedRestTimeout::ScopedRestTimeout(int timeout_ms) : previous_(g_rest_timeout_ms.exchange(timeout_ms)) {}

ScopedRestTimeout::~ScopedRestTimeout() { g_rest_timeout_ms.store(previous_); }

TRestResponse ExecuteRestRequest(TRestMethod Method, const std::string& URL, const std::vector<TRestParam>& Params,
                                 const std::string& Body, int TimeoutMs, const TRestSecurity& Security) {
  GlobalInit();
  // The handle is freed on every exit, throws included.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw ERestRequestError("Request Error não foi possível criar a requisição HTTP");
  CURL* c = curl.get();

  std::string url = URL;
  std::string query;
  curl_slist* raw_headers = nullptr;
  // When curl_slist_append fails it returns null; keeping the old list drops only that header and
  // keeps the earlier ones reachable for freeing.
  auto add_header = [&raw_headers](const std::string& h) {
    curl_slist* next = curl_slist_append(raw_headers, h.c_str());
    if (next) raw_headers = next;
  };
  // Takes ownership at the reset below and frees the list after the transfer.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_guard(nullptr, &curl_slist_free_all);

  for (const TRestParam& p : Params) {
    // DoNotEncode sends the value as given; header values are never escaped, because the header
    // case below uses p.Value.
    const std::string value = p.DoNotEncode ? p.Value : Escape(c, p.Value);
    switch (p.Kind) {
      case TRestParamKind::pkGETorPOST:
        // Names are always escaped; pairs are joined with "&", e.g. a=1&b=2.
        query += (query.empty() ? "" : "&") + Escape(c, p.Name) + "=" + value;
        break;
      case TRestParamKind::pkURLSEGMENT: {
        const std::string key = "{" + p.Name + "}";
        // Replaces every occurrence, resuming after the inserted value so a value that itself
        // contains "{name}" is not replaced again: "/a/{id}/b/{id}" with id 7 becomes "/a/7/b/7".
        for (size_t at = url.find(key); at != std::string::npos; at = url.find(key, at + value.size()))
          url.replace(at, key.size(), value);
        break;
      }
      case TRestParamKind::pkHTTPHEADER:
        add_header(p.Name + ": " + p.Value);
        break;
    }
  }
  // Joins with "&" when the URL already carries a query, else with "?".
  if (!query.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + query;

  add_header("Accept: */*");
  add_header("Accept-Charset: UTF-8, *;q=0.8");
  add_header("Expect:");  // send the body at once, without a 100-continue round trip
  // POST, PUT and PATCH send Body, even an empty one, with the JSON content type; GET and DELETE
  // never send a body.
  const bool has_body = Method != TRestMethod::rmGET && Method != TRestMethod::rmDELETE;
  if (has_body) add_header("Content-Type: application/json");
  headers_guard.reset(raw_headers);

  TTransfer transfer;
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The method name is set explicitly, so every method, POST included, goes out under its own
  // name.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, MethodName(Method));
  if (has_body) {
    // libcurl reads Body in place during the transfer; the caller's string stays alive because the
    // function blocks until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, Body.data());
    // Sending the exact size keeps the body intact even if it holds NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, raw_headers);
  // Nothing but HTTP(S) (no file, gopher or the like that a URL could
  // name), and a redirect never leaves TLS.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // One redirect more than the limit ends the transfer with a libcurl error, reported as a
  // Transport failure.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kRestMaxRedirects);
  // A redirected registration keeps its method and body (301/302); 303 asks
  // for a GET by definition.
  curl_easy_setopt(c, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(TimeoutMs));
  // Keeps libcurl from using signals for its time-outs, which a multithreaded service needs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  ApplyTls(c, Security);
  // HTTP/1.1 status lines carry a reason phrase that OnHeader can read.
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // The oversized case is tested first because OnBody's abort reaches here as a generic write
    // error; its exception keeps the default Transport kind.
    if (transfer.too_large)
      throw ERestRequestError("Request Error resposta maior que " + std::to_string(kRestMaxBodyBytes) + " bytes");
    // libcurl's detailed message when it wrote one, else the generic text for the code.
    std::string why = error_text[0] ? error_text : curl_easy_strerror(rc);
    throw ERestRequestError("Request Error " + why, FailureOf(rc));
  }

  TRestResponse response;
  long code = 0;
  // The code of the last answer, matching the body and reason kept after redirects.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  response.StatusCode = static_cast<int>(code);
  response.StatusText = transfer.reason.empty() ? StandardReason(code) : transfer.reason;
  response.Content = std::move(transfer.body);
  return response;
}

// Reports failures as text instead of throwing. It sets no redirects and no callbacks, and sends
// nothing after connecting.
std::string RestConnectOnly(const std::string& URL, const TRestSecurity& Security, int TimeoutMs, bool Direct) {
  GlobalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return "libcurl indisponível";
  CURL* c = curl.get();
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, URL.c_str());
  // perform returns as soon as the connection, and for https the handshake, is done.
  curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(TimeoutMs));
  // Both the overall and the connect limits are set, so the whole attempt is bounded by TimeoutMs.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(TimeoutMs));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  ApplyTls(c, Security);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  // An empty proxy string makes libcurl ignore any proxy named in the environment.
  if (Direct) curl_easy_setopt(c, CURLOPT_PROXY, "");
  const CURLcode rc = curl_easy_perform(c);
  // Empty text means success; callers test for it.
  if (rc == CURLE_OK) return "";
  return error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
}

}  // namespace lumora
