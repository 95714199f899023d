#pragma once
// TBackOfficeServer: the local back office's HTTPS server. It owns the
// cpp-httplib server with its worker threads, the behaviour board, the
// registration store and the token issuer. main() builds it, binds, and runs
// it on the main thread; Stop() may be called from any thread (the signal
// thread) and also cuts short every answer that is waiting out a delay.
#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "behaviour.h"
#include "registration_store.h"
#include "token_issuer.h"

namespace backoffice {

struct TServerOptions {
  std::string bind = "127.0.0.1";
  int port = 8444;             // 0: any free port (see ready_file)
  std::string cert;            // PEM server certificate
  std::string key;             // PEM private key
  std::string data_dir;        // registrations and payment ids
  std::string settings;        // INI file with the token claims
  std::string static_dir;      // served at "/" when not empty
  std::string ready_file;      // receives the port once listening, when not empty
  std::string token_key;       // the shared token key; empty: the service's built-in key
  bool tef_gateway = false;    // main() starts a TGatewayStandIn beside the server
};

class TBackOfficeServer {
 public:
  // Checks the files and folders and sets up the routes; throws
  // std::runtime_error with a readable message when something is unusable.
  explicit TBackOfficeServer(TServerOptions options);
  ~TBackOfficeServer();

  // Binds the listening socket; returns the port. Throws on failure.
  int Bind();
  // Serves until Stop(). Returns false when serving could not start.
  bool Run();
  void Stop();

  int Port() const { return port_; }
  std::string SelfUrl() const;  // https://localhost:PORT/
  // The key that checks the sales API token and signs session tokens.
  std::string TokenKey() const;

 private:
  void Routes();
  void HandleCallback(const httplib::Request& req, httplib::Response& res);
  // True (with the answer set) when a /control/ request comes from another
  // origin or, as a POST, is not application/json.
  bool RefuseControlRequest(const httplib::Request& req, httplib::Response& res);
  void HandleControlNext(const httplib::Request& req, httplib::Response& res);
  void HandleControlSticky(const httplib::Request& req, httplib::Response& res);
  void HandleRegistrations(const httplib::Request& req, httplib::Response& res);
  void HandleToken(const httplib::Request& req, httplib::Response& res);
  void AddCorsHeaders(const httplib::Request& req, httplib::Response& res);
  enum class TDelayEnd { Elapsed, Stopping, ClientGone };
  // Waits ms before answering req, unless the server stops or the client
  // hangs up first.
  TDelayEnd Delay(const httplib::Request& req, int ms);
  void Log(const httplib::Request& req, const httplib::Response& res);

  TServerOptions options_;
  std::unique_ptr<httplib::SSLServer> http_;
  TBehaviourBoard board_;
  TRegistrationStore store_;
  std::unique_ptr<TTokenIssuer> issuer_;
  int port_ = 0;

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

// One line of the access log (standard output): time, client, method, path,
// status and the handler's note. Client text is escaped and a callback's
// registration token is never shown.
std::string AccessLogLine(const std::string& remote, const std::string& method, const std::string& path,
                          const std::string& status, const std::string& note);

}  // namespace backoffice
