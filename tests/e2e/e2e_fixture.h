#pragma once
// The end-to-end fixture: a temporary install tree (settings, development
// certificates, the stand-in TEF library with its settings, the printing
// stand-in), the service object started in-process on a free port, and,
// when a test asks, the local back office as a child process on a free port.
// Tests talk to the service only through WssClient, like a front end.
//
// Set ini_extra_ / sim_settings_ in the test's constructor (before SetUp) to
// change the settings the service and the stand-in library start with.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/wss_client.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace lumora {
class TLumoraSiTefService;
class TKaCliSiTef;
}

namespace lumora::test {

// The claims of a session token as a session start reads them; the defaults
// configure the stand-in library. callback_url is filled by the fixture when
// the back office runs.
struct SessionClaims {
  std::string secctional_code = "1009";
  std::string connection_type;  // "TLS" adds the three gateway claims below
  std::string store_cnpj = "12.345.678/0001-90";
  std::string tef_cnpj = "98.765.432/0001-10";
  std::string registration_token = "TOKEN-1";
  std::string ip_address = "127.0.0.1";
  std::string store_code = "00000000";
  std::string additional_parameters;
  std::string operator_name = "operador";
  std::string sale_id = "1";
  std::string company_id = "1";
  std::string callback_url;  // empty: the back office's address or a dummy

  std::string ToJson() const;
};

class E2ETest : public ::testing::Test {
 protected:
  E2ETest();
  ~E2ETest() override;
  void SetUp() override;
  void TearDown() override;

  const std::string& tree() const { return tree_.path(); }  // ends with '/'
  int port() const { return port_; }

  // Stops the service as the service manager would (its object destroyed
  // too), and starts a new one in the same tree and on the same port.
  void StopService();
  void StartService();

  // A connected client; fails the test when the connection cannot be made.
  std::unique_ptr<WssClient> Connect();

  // Starts the back office (lumora-backoffice --port 0); its base URL
  // "https://127.0.0.1:<port>/" becomes the default callback_url.
  void StartBackOffice();
  // One more back office (its own data, same certificate and key); its base
  // URL. Stopped with the fixture.
  std::string StartAnotherBackOffice();
  // An HTTPS request to the back office at base_url.
  std::optional<std::string> BackOfficeRequestAt(const std::string& base_url, const std::string& method,
                                                 const std::string& path, const std::string& body = "");
  int backoffice_port() const { return backoffice_port_; }
  std::string BackOfficeUrl() const;
  // An HTTPS request to the back office (control endpoints); body of the
  // answer, nullopt on failure.
  std::optional<std::string> BackOfficeRequest(const std::string& method, const std::string& path,
                                               const std::string& body = "");

  // A session token signed with the shared key (token_key_ when set).
  std::string SessionToken(const SessionClaims& claims) const;
  std::string SessionToken(const SessionClaims& claims, const std::string& key) const;
  // Sends "/session/start" and returns the "session_uuid" of the reply (empty
  // and a test failure when the reply is not a created session). Notice
  // messages ("Inicializando TEF...") before the reply are skipped.
  std::string StartSession(WssClient& client, SessionClaims claims = {});

  // The TEF component of the running service's data module, as its TEF port
  // was given it: what a session start set it up with.
  TKaCliSiTef& Tef() { return *tef_; }

  // The service log and the TEF log of the tree (UTF-8).
  std::string ServiceLog() const;
  std::string TefLog() const;
  // The stand-in library's settings file and log in the tree.
  std::string SimSettingsPath() const { return tree() + "dll/CliSiTefSim.ini"; }
  std::string SimLog() const;

  std::string ini_extra_;       // lines added to [sitef]
  // When set: written to Certificado/token.key (0600), named by
  // token_key_file, given to the back office; session tokens are signed
  // with it. Empty: the built-in key everywhere.
  std::string token_key_;
  std::string TokenKeyFile() const { return tree() + "Certificado/token.key"; }
  std::string sim_settings_;    // replaces dll/CliSiTefSim.ini when not empty

 private:
  TempDir tree_;
  TempDir backoffice_data_;
  int port_ = 0;
  int backoffice_port_ = 0;
  std::unique_ptr<TLumoraSiTefService> service_;
  TKaCliSiTef* tef_ = nullptr;  // of service_
  std::optional<TChildProcess> backoffice_;
  std::vector<TChildProcess> more_backoffices_;
  std::vector<std::unique_ptr<TempDir>> more_backoffice_data_;
  // Spawns lumora-backoffice on a free port with its data in data_dir; the port.
  int SpawnBackOffice(const std::string& data_dir, std::optional<TChildProcess>& out);
};

// A request of about mib MiB built to cost memory once parsed: request (a
// JSON object) with a member "pad" holding an array of empty objects when
// objects, else one long string.
std::string HostileJsonMessage(const std::string& request, size_t mib, bool objects);

}  // namespace lumora::test
