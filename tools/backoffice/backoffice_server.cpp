/*
 * Serves the back office over HTTPS. The constructor checks the certificate and key, sets up TLS
 * and registers the routes; Bind() fixes the port and builds the token issuer; Run() then serves
 * until Stop(). A sales callback has its token verified, takes a behaviour from the board, may
 * draw a payment id from the store and records the registration. It then answers as told, which
 * can mean waiting, dropping the connection or cutting the body short. Handlers leave a note in
 * thread-local state, and the logger adds it to the access log line on the same worker thread,
 * then clears it.
 */
#include "backoffice_server.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "token/jwt.h"
#include "transport/tls_profile.h"

namespace backoffice {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Group 1 is the kind of callback and group 2 the registration token; LoggedPath reuses this
// pattern, so the log masks exactly the paths the POST route matches.
const char kCallbackPattern[] = R"(/v1/sales/tef/(callback|redirected)/([^/]+))";
// A 3xx answer without redirect_to points at this prefix plus the token, which the GET route below
// handles as another callback.
const char kRedirectedPrefix[] = "/v1/sales/tef/redirected/";
const char kRefusedTokenBody[] = R"({"message":"Token de acesso inválido."})";
// 1 MiB, the largest request body cpp-httplib accepts before any handler runs.
const size_t kMaxBody = 1 << 20;

// What a handler wants the request's log line to add; the logger runs on the
// same worker thread right after the handler.
thread_local std::string t_note;
// Set when a handler dropped the connection, so the log shows "-" instead of a status that was
// never sent; worker threads are reused, so pre-routing and Log both reset it.
thread_local bool t_dropped = false;

// TDateTime counts days, so the UTC offset in seconds is divided by 86400 before it is subtracted;
// an offset of -10800 s adds 0.125 days.
std::string UtcStamp() {
  lumora::Clock& clock = lumora::Clock::Get();
  lumora::TDateTime now = clock.Now();
  double utc = now - static_cast<double>(clock.UtcOffsetSeconds(now)) / 86400.0;
  return lumora::FormatDateTime("yyyy-mm-dd\"T\"hh:nn:ss.zzz\"Z\"", utc);
}

// Compact output; with ensure_ascii off and the replace handler, invalid UTF-8 in client text such
// as headers or bodies comes out as replacement characters instead of throwing.
std::string Dump(const ordered_json& j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

void JsonAnswer(httplib::Response& res, int status, const ordered_json& body) {
  res.status = status;
  res.set_content(Dump(body), "application/json");
}

void MessageAnswer(httplib::Response& res, int status, const std::string& message) {
  JsonAnswer(res, status, ordered_json{{"message", message}});
}

// Ends the connection under the request without an answer: the client sees
// the peer go away, as with a crashed or unreachable server.
void DropConnection(const httplib::Request& req) {
  // Only TLS connections carry an SSL handle; without one there is no socket to shut, and only the
  // log flag is set.
  int fd = req.ssl ? SSL_get_fd(req.ssl) : -1;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  t_dropped = true;
}

ordered_json RequestHeaders(const httplib::Request& req) {
  ordered_json headers = ordered_json::object();
  for (const auto& [name, value] : req.headers) {
    std::string key = lumora::LowerCase(name);
    // cpp-httplib adds the socket's addresses as pseudo headers.
    if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port") continue;
    // Names are lowercased, so repeated headers and case variants merge into one value joined by
    // ", "; two Accept lines "a" and "b" become "a, b".
    if (headers.contains(key)) {
      headers[key] = headers[key].get<std::string>() + ", " + value;
    } else {
      headers[key] = value;
    }
  }
  return headers;
}

int64_t FirstPaymentId(const std::string& settings) {
  // A missing key or any value below 1 yields 1, so payment ids never start below 1.
  int first = lumora::TIniFile(settings).ReadInteger("backoffice", "first_payment_id", 1);
  return first < 1 ? 1 : first;
}

void RequireFile(const std::string& path, const char* what) {
  if (!lumora::FileExists(path)) throw std::runtime_error(std::string("cannot find the ") + what + " " + path);
}

}  // namespace

// store_ reads options_ in the initializer list, which works because options_ is declared before
// store_ in the class.
TBackOfficeServer::TBackOfficeServer(TServerOptions options)
    : options_(std::move(options)), store_(options_.data_dir, FirstPaymentId(options_.settings)) {
  RequireFile(options_.cert, "certificate");
  RequireFile(options_.key, "private key");
  // Both files are checked first, so a missing one gets a message naming it instead of only the
  // generic invalid-server message below.
  http_ = std::make_unique<httplib::SSLServer>(options_.cert.c_str(), options_.key.c_str());
  if (!http_->is_valid()) {
    throw std::runtime_error("cannot use the certificate " + options_.cert + " with the key " + options_.key);
  }
  lumora::ApplyTlsProfile(http_->ssl_context());  // the service's own profile
  if (!options_.static_dir.empty() && !http_->set_mount_point("/", options_.static_dir)) {
    throw std::runtime_error("cannot serve the static folder " + options_.static_dir);
  }
  http_->set_payload_max_length(kMaxBody);
  // Address reuse for a quick restart, but no SO_REUSEPORT: a second back
  // office on the same port must fail instead of sharing the connections.
  http_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  Routes();
}

TBackOfficeServer::~TBackOfficeServer() = default;

// Built from port_, so it names the real port only after Bind(); before that it shows port 0.
std::string TBackOfficeServer::SelfUrl() const { return "https://localhost:" + std::to_string(port_) + "/"; }

std::string TBackOfficeServer::TokenKey() const {
  return options_.token_key.empty() ? std::string(lumora::SharedTokenKey()) : options_.token_key;
}

int TBackOfficeServer::Bind() {
  // Port 0 lets the system choose. The result is kept in port_ and later drives the origin check,
  // CORS and the self URL.
  if (options_.port == 0) {
    port_ = http_->bind_to_any_port(options_.bind);
    if (port_ <= 0) throw std::runtime_error("cannot listen on " + options_.bind);
  } else {
    if (!http_->bind_to_port(options_.bind, options_.port)) {
      throw std::runtime_error("cannot listen on " + options_.bind + ":" + std::to_string(options_.port));
    }
    port_ = options_.port;
  }
  // The issuer is built only here because it needs the final URL; HandleToken and AddCorsHeaders
  // dereference issuer_, so serving must start after Bind().
  issuer_ = std::make_unique<TTokenIssuer>(options_.settings, SelfUrl(), TokenKey());
  if (!options_.ready_file.empty()) {
    // Whole or absent: a watcher never reads half a port number.
    std::string tmp = options_.ready_file + ".tmp";
    std::ofstream(tmp, std::ios::trunc) << port_ << "\n";
    // rename also replaces a ready file left over from an earlier run.
    if (std::rename(tmp.c_str(), options_.ready_file.c_str()) != 0) {
      throw std::runtime_error("cannot write " + options_.ready_file);
    }
  }
  return port_;
}

bool TBackOfficeServer::Run() {
  {
    std::lock_guard<std::mutex> lock(stop_mu_);
    // Covers a Stop() that arrived between Bind() and Run(); this counts as a clean end, so true
    // is returned without listening.
    if (stopping_) return true;
  }
  return http_->listen_after_bind();
}

void TBackOfficeServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(stop_mu_);
    // The flag is set under the mutex before notifying, so a delayed handler between its predicate
    // check and its wait cannot miss the wakeup.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  http_->stop();
}

TBackOfficeServer::TDelayEnd TBackOfficeServer::Delay(const httplib::Request& req, int ms) {
  // Waits in slices so that a client that gave up frees its worker thread
  // at once instead of at the end of a delay meant to outlast it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int fd = req.ssl ? SSL_get_fd(req.ssl) : -1;
  std::unique_lock<std::mutex> lock(stop_mu_);
  for (;;) {
    // Each wait ends at the next 100 ms mark or at the deadline, whichever comes first; a 250 ms
    // delay waits 100, 100, then 50 ms, probing the socket between slices.
    auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    // With a predicate, wait_until returns true only when stopping_ is set, so stopping wins over
    // an elapsed deadline.
    if (stop_cv_.wait_until(lock, slice, [this] { return stopping_; })) return TDelayEnd::Stopping;
    if (std::chrono::steady_clock::now() >= deadline) return TDelayEnd::Elapsed;
    if (fd >= 0) {
      // A zero-timeout poll only probes; POLLRDHUP reports that the peer shut its write side, even
      // when no data is waiting.
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return TDelayEnd::ClientGone;
    }
  }
}

void TBackOfficeServer::Routes() {
  using httplib::Request;
  using httplib::Response;
  http_->Post(kCallbackPattern, [this](const Request& req, Response& res) { HandleCallback(req, res); });
  // A client may turn a POST into a GET when it follows a redirect.
  http_->Get(std::string(kRedirectedPrefix) + "([^/]+)", [this](const Request& req, Response& res) {
    HandleCallback(req, res);
  });
  http_->Post("/control/next", [this](const Request& req, Response& res) { HandleControlNext(req, res); });
  http_->Post("/control/sticky", [this](const Request& req, Response& res) { HandleControlSticky(req, res); });
  // This route needs no body, so of RefuseControlRequest's checks only the origin check applies to
  // it.
  http_->Delete("/control/sticky", [this](const Request&, Response& res) {
    board_.ClearSticky();
    JsonAnswer(res, 200, ordered_json{{"sticky", false}});
  });
  http_->Post("/control/reset", [this](const Request&, Response& res) {
    board_.Reset();
    JsonAnswer(res, 200, ordered_json{{"queued", 0}, {"sticky", false}});
  });
  http_->Get("/control/registrations", [this](const Request& req, Response& res) { HandleRegistrations(req, res); });
  http_->Get("/token", [this](const Request& req, Response& res) { HandleToken(req, res); });
  // Preflight for pages fetching /token; it always answers 204, with the CORS headers only for an
  // allowed origin.
  http_->Options("/token", [this](const Request& req, Response& res) {
    AddCorsHeaders(req, res);
    res.status = 204;
  });
  // Runs before every route, so the note and the dropped flag start clean on a reused worker;
  // /control/ requests that fail the checks are answered here and never reach their handler.
  http_->set_pre_routing_handler([this](const Request& req, Response& res) {
    t_note.clear();
    t_dropped = false;
    if (req.path.rfind("/control/", 0) == 0 && RefuseControlRequest(req, res))
      return httplib::Server::HandlerResponse::Handled;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // An exception escaping a handler becomes a 500 carrying its message; a non-std exception keeps
  // the generic text.
  http_->set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
    std::string what = "internal error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    t_note = "failed: " + what;
    MessageAnswer(res, 500, what);
  });
  http_->set_logger([this](const Request& req, const Response& res) { Log(req, res); });
}

void TBackOfficeServer::HandleCallback(const httplib::Request& req, httplib::Response& res) {
  // The GET route has the token as its only group; the POST route as its second.
  const std::string token = req.matches[req.matches.size() - 1].str();
  lumora::TTokenCheck check = lumora::VerifyJWT(token, TokenKey());
  // A token with exp (registration_token_claims=1) is checked as a partner
  // that verifies claims does; the default token has none.
  if (check.status != lumora::TTokenStatus::Verified ||
      lumora::CheckTimeClaims(check.claims, static_cast<int64_t>(std::time(nullptr))) != lumora::TTimeClaims::Valid) {
    t_note = "token refused";
    res.status = 401;
    res.set_content(kRefusedTokenBody, "application/json");
    return;
  }

  TBehaviourSource source = TBehaviourSource::Default;
  // Take consumes a queued behaviour even if this request is later dropped, so each queued entry
  // is used by one callback only.
  TBehaviour b = board_.Take(source);
  std::optional<int64_t> payment_id;
  if (b.AssignsPaymentId()) payment_id = store_.NextPaymentId();
  // The body is the behaviour's own body, else {"data":id} when an id was drawn, else empty; with
  // id 17 it is {"data":17}.
  std::string body = b.body ? *b.body : payment_id ? Dump(ordered_json{{"data", *payment_id}}) : std::string();
  std::string location;
  // Only 3xx statuses get a Location; without redirect_to it points back at this server's GET
  // route for the same token.
  if (b.status >= 300 && b.status <= 399) location = b.redirect_to ? *b.redirect_to : kRedirectedPrefix + token;

  // The registration is stored before any delay or drop, so a test sees the callback even when the
  // client never gets an answer; answer_status is null for close.
  ordered_json entry = ordered_json::object();
  entry["received_at"] = UtcStamp();
  entry["method"] = req.method;
  entry["path"] = req.path;
  entry["token"] = token;
  entry["headers"] = RequestHeaders(req);
  entry["body"] = req.body;
  entry["behaviour"] = BehaviourSourceName(source);
  entry["answer_status"] = b.close ? ordered_json(nullptr) : ordered_json(b.status);
  entry["payment_id"] = payment_id ? ordered_json(*payment_id) : ordered_json(nullptr);
  if (b.delay_ms > 0) entry["delay_ms"] = b.delay_ms;
  if (b.close) entry["close"] = true;
  if (b.close_mid_answer) entry["close_mid_answer"] = true;
  if (!location.empty()) entry["location"] = location;
  store_.Append(entry);

  t_note = std::string(BehaviourSourceName(source));
  if (payment_id) t_note += " payment_id=" + std::to_string(*payment_id);
  if (b.delay_ms > 0) {
    t_note += " delay_ms=" + std::to_string(b.delay_ms);
    // A delay cut short by Stop() or by a vanished client drops the connection instead of
    // answering late.
    TDelayEnd end = Delay(req, b.delay_ms);
    if (end != TDelayEnd::Elapsed) {
      t_note += end == TDelayEnd::Stopping ? " (stopping: dropped)" : " (client gone)";
      DropConnection(req);
      return;
    }
  }
  if (b.close) {
    t_note += " dropped without answer";
    DropConnection(req);
    return;
  }
  res.status = b.status;
  if (!location.empty()) res.set_header("Location", location);
  if (b.close_mid_answer) {
    // Announce the whole body (at least two bytes), send the first half, stop:
    // the client reads a short body and then the end of the connection.
    t_note += " cut mid-answer";
    // A 10-byte body announces 10 and sends 5; an empty body announces 2 and sends nothing, so the
    // body is always short. Returning false ends the provider.
    size_t announced = body.size() < 2 ? 2 : body.size();
    std::string half = body.substr(0, body.size() / 2);
    res.set_content_provider(announced, b.content_type,
                             [half](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0 && !half.empty()) sink.write(half.data(), half.size());
                               return false;
                             });
    return;
  }
  // A behaviour with an explicit but empty body still sets its content type; with no body and no
  // payment id, no content is set.
  if (!body.empty() || b.body) res.set_content(body, b.content_type);
}

bool TBackOfficeServer::RefuseControlRequest(const httplib::Request& req, httplib::Response& res) {
  // A page elsewhere may send a "simple" cross-site POST (a form, or fetch
  // with text/plain) without asking first; only JSON from this back office's
  // own pages, or from a client that names no origin, gets through.
  const std::string origin = req.get_header_value("Origin");
  const std::string port = std::to_string(port_);
  if (!origin.empty() && origin != "https://localhost:" + port && origin != "https://127.0.0.1:" + port) {
    t_note = "refused: foreign origin";
    MessageAnswer(res, 403, "control requests are accepted from this back office's own origin only");
    return true;
  }
  if (req.method == "POST") {
    const std::string type = req.get_header_value("Content-Type");
    // Parameters after ';', case and surrounding spaces are ignored, so "Application/JSON;
    // charset=utf-8" is accepted.
    if (lumora::LowerCase(lumora::Trim(type.substr(0, type.find(';')))) != "application/json") {
      t_note = "refused: not application/json";
      MessageAnswer(res, 415, "control requests must be sent as application/json");
      return true;
    }
  }
  return false;
}

void TBackOfficeServer::HandleControlNext(const httplib::Request& req, httplib::Response& res) {
  // With exceptions off, bad JSON gives a discarded value instead of throwing.
  json parsed = json::parse(req.body, nullptr, false);
  if (parsed.is_discarded()) return MessageAnswer(res, 400, "the body is not JSON");
  try {
    // Every item is parsed before any is queued, so one invalid item in an array leaves the queue
    // untouched.
    std::vector<TBehaviour> list;
    if (parsed.is_array()) {
      for (const json& item : parsed) list.push_back(ParseBehaviour(item));
    } else {
      list.push_back(ParseBehaviour(parsed));
    }
    // Starts at the current length, so an empty array still reports the queue; otherwise it ends
    // as the length after the last push.
    size_t queued = board_.QueuedCount();
    for (TBehaviour& b : list) queued = board_.PushNext(std::move(b));
    JsonAnswer(res, 200, ordered_json{{"queued", queued}});
  } catch (const BehaviourError& e) {
    MessageAnswer(res, 400, e.what());
  }
}

void TBackOfficeServer::HandleControlSticky(const httplib::Request& req, httplib::Response& res) {
  json parsed = json::parse(req.body, nullptr, false);
  if (parsed.is_discarded()) return MessageAnswer(res, 400, "the body is not JSON");
  try {
    board_.SetSticky(ParseBehaviour(parsed));
    JsonAnswer(res, 200, ordered_json{{"sticky", true}});
  } catch (const BehaviourError& e) {
    MessageAnswer(res, 400, e.what());
  }
}

void TBackOfficeServer::HandleRegistrations(const httplib::Request&, httplib::Response& res) {
  JsonAnswer(res, 200, store_.ReadAll());
}

void TBackOfficeServer::AddCorsHeaders(const httplib::Request& req, httplib::Response& res) {
  std::string origin = req.get_header_value("Origin");
  // Sent even when the origin is refused, since the answer differs by origin.
  res.set_header("Vary", "Origin");
  if (!issuer_->OriginAllowed(origin, port_)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Access-Control-Allow-Methods", "GET, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Content-Type");
  res.set_header("Access-Control-Max-Age", "600");
}

void TBackOfficeServer::HandleToken(const httplib::Request& req, httplib::Response& res) {
  AddCorsHeaders(req, res);
  // Keeps a browser or proxy from reusing an issued token.
  res.set_header("Cache-Control", "no-store");
  std::map<std::string, std::string> overrides;
  for (const auto& [name, value] : req.params) overrides.emplace(name, value);  // first value wins
  try {
    TIssuedToken issued = issuer_->Issue(overrides);
    JsonAnswer(res, 200, ordered_json{{"token", issued.token}, {"claims", issued.claims}});
  } catch (const std::exception& e) {
    // Issuer failures are answered here rather than by the exception handler, with the same 500
    // and a note for the log.
    t_note = std::string("failed: ") + e.what();
    MessageAnswer(res, 500, e.what());
  }
}

namespace {

// The request's path as the log shows it: the registration token a
// callback's path carries is a credential, so only its place is shown.
std::string LoggedPath(const std::string& path) {
  // Compiled once on first use. regex_match needs the whole path to match, so
  // /v1/sales/tef/callback/abc is logged as /v1/sales/tef/callback/<token>.
  static const std::regex callback(kCallbackPattern);
  std::smatch m;
  if (std::regex_match(path, m, callback)) return "/v1/sales/tef/" + m[1].str() + "/<token>";
  return path;
}

}  // namespace

std::string AccessLogLine(const std::string& remote, const std::string& method, const std::string& path,
                          const std::string& status, const std::string& note) {
  // The path is decoded (%0A is a line break) and, like the method and the
  // notes, comes from the client: escaped, so it cannot forge a line.
  std::string line = UtcStamp() + " " + lumora::EscapeLogText(remote) + " " + lumora::EscapeLogText(method) + " " +
                     lumora::EscapeLogText(LoggedPath(path)) + " " + status;
  if (!note.empty()) line += " " + lumora::EscapeLogText(note);
  return line;
}

void TBackOfficeServer::Log(const httplib::Request& req, const httplib::Response& res) {
  // Static, so lines from concurrent worker threads never interleave on standard output.
  static std::mutex log_mu;
  const std::string line = AccessLogLine(req.remote_addr, req.method, req.path,
                                         t_dropped ? std::string("-") : std::to_string(res.status), t_note);
  // Cleared right after use, so nothing carries over to the next request this thread serves.
  t_note.clear();
  t_dropped = false;
  std::lock_guard<std::mutex> lock(log_mu);
  std::fprintf(stdout, "%s\n", line.c_str());
  // Flushed at once, so a watcher reading piped output sees each line as its request ends.
  std::fflush(stdout);
}

}  // namespace backoffice
