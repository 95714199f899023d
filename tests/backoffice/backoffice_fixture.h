#pragma once
// Test helpers for the back office: an HTTPS client on libcurl that trusts
// the staged development CA, and a fixture that runs lumora-backoffice as a
// child process on a free loopback port with its own data folder.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "platform/process.h"
#include "support/test_support.h"

namespace backoffice::test {

struct THttpCall {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body = {};   // sent as the request body when set
  std::vector<std::string> headers = {};  // "Name: value"
  bool follow = false;                    // follow redirects
  bool keep_post = false;                 // keep POST on 301/302/303 when following
  long timeout_ms = 30000;
};

struct THttpAnswer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // last answer's, names in lower case
  std::string Header(const std::string& lower_name) const;
};

THttpAnswer Https(const THttpCall& call);

// The token the service signs for its sales API calls.
std::string SalesToken();

class BackOfficeTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }

  // Starts the program with the fixture's data folder and settings file plus
  // extra arguments, and waits until it listens.
  void Start(const std::vector<std::string>& extra = {});
  // SIGTERM, then expects a clean exit with status 0.
  void Stop();
  void Restart(const std::vector<std::string>& extra = {}) {
    Stop();
    Start(extra);
  }

  std::string Url(const std::string& path) const;
  std::string CallbackUrl(const std::string& token) const { return Url("/v1/sales/tef/callback/" + token); }
  // POST body to the callback URL with the service's headers.
  THttpAnswer PostCallback(const std::string& body, const std::string& token = SalesToken(),
                           long timeout_ms = 30000);
  // POST JSON text to a control endpoint; expects 200.
  void Control(const std::string& path, const std::string& json_text);
  nlohmann::json Registrations();

  std::string DataDir() const { return dir_.path() + "data/"; }
  std::string SettingsPath() const { return dir_.path() + "backoffice.ini"; }
  std::string Dir() const { return dir_.path(); }
  int port_ = 0;
  std::unique_ptr<lumora::TChildProcess> child_;

 private:
  lumora::test::TempDir dir_;
};

}  // namespace backoffice::test
