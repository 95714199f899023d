/*
 * Test support for the back-office program. Https sends one request through libcurl, trusting the
 * staged CA certificate, and collects the status, body and lower-cased headers.
 * BackOfficeTest::Start runs the program as a child on port 0 and reads the chosen port from a
 * ready file. Stop sends SIGTERM and expects exit code 0. PostCallback, Control and Registrations
 * build their requests on Https and Url, so Start must have succeeded first.
 */
#include "backoffice_fixture.h"

#include <signal.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/paths.h"
#include "platform/strings.h"
#include "token/jwt.h"

namespace backoffice::test {

namespace {

// Appends each chunk to the string given as WRITEDATA. Returning size * count tells curl every
// byte was taken; any other value aborts the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Gets one header line per call, CRLF included; the trim drops it. A repeated header keeps its
// last value. The status line and the final blank line carry no colon and add nothing.
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(user);
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) headers->clear();  // a new answer after a redirect
  if (size_t colon = line.find(':'); colon != std::string::npos) {
    (*headers)[lumora::LowerCase(line.substr(0, colon))] = lumora::Trim(line.substr(colon + 1));
  }
  return size * count;
}

std::string CaFile() { return lumora::test::StageDir() + "Certificado/ca_cert.pem"; }

}  // namespace

// Keys are stored lower-cased, so callers must pass a lower-case name. An absent header and an
// empty one both yield an empty string.
std::string THttpAnswer::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// Global init runs once per process through call_once. The status is read only when the transfer
// itself succeeded, so callers should check code before status.
THttpAnswer Https(const THttpCall& call) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  THttpAnswer answer;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const std::string& h : call.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, CaFile().c_str());
  // Stops curl from using signals for its timeouts, which it needs when several test threads run
  // requests.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, call.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  if (call.body) {
    // POSTFIELDS does not copy the data; call.body stays alive until curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body->size()));
    // A custom POST method would survive a 302; let curl pick the method.
    if (call.method == "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  }
  if (call.follow) curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Keeps the POST method and body across a 301, 302 or 303 instead of switching to GET.
  if (call.keep_post) curl_easy_setopt(curl, CURLOPT_POSTREDIR, CURL_REDIR_POST_ALL);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  answer.code = curl_easy_perform(curl);
  if (answer.code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

std::string SalesToken() { return lumora::GenerateJWT(lumora::SharedTokenKey()); }

void BackOfficeTest::Start(const std::vector<std::string>& extra) {
  std::string ready = dir_.path() + "ready";
  // A ready file left from an earlier start would hand back a stale port.
  std::remove(ready.c_str());
  std::vector<std::string> argv = {LUMORA_BACKOFFICE_EXE, "--port", "0",          "--data", DataDir(),
                                   "--settings",           SettingsPath(), "--ready-file", ready};
  argv.insert(argv.end(), extra.begin(), extra.end());
  child_ = std::make_unique<lumora::TChildProcess>(lumora::TChildProcess::Spawn(argv));
  // Bounded wait for the port; a program that exits early fails the test.
  for (int i = 0; i < 1000; ++i) {
    std::string text = lumora::test::ReadFile(ready);
    if (!text.empty()) {
      port_ = std::stoi(text);
      return;
    }
    // Each round waits up to 20 on the child, so roughly 1000 rounds bound the whole wait. FAIL()
    // returns from Start at once.
    if (child_->Wait(20) == lumora::TChildProcess::TWaitResult::Exited) {
      FAIL() << "lumora-backoffice exited with " << child_->ExitCode();
    }
  }
  FAIL() << "lumora-backoffice did not start listening";
}

// Does nothing when the program was never started or has already exited.
void BackOfficeTest::Stop() {
  if (!child_ || !child_->Running()) return;
  ::kill(child_->Pid(), SIGTERM);
  ASSERT_EQ(child_->Wait(30000), lumora::TChildProcess::TWaitResult::Exited);
  EXPECT_EQ(child_->ExitCode(), 0);
}

std::string BackOfficeTest::Url(const std::string& path) const {
  return "https://localhost:" + std::to_string(port_) + path;
}

THttpAnswer BackOfficeTest::PostCallback(const std::string& body, const std::string& token, long timeout_ms) {
  THttpCall call;
  call.method = "POST";
  call.url = CallbackUrl(token);
  call.body = body;
  // An empty "User-Agent:" makes curl send no User-Agent header at all.
  call.headers = {"Accept: */*", "Accept-Charset: UTF-8, *;q=0.8", "Content-Type: application/json",
                  "User-Agent:"};
  call.timeout_ms = timeout_ms;
  return Https(call);
}

void BackOfficeTest::Control(const std::string& path, const std::string& json_text) {
  THttpCall call;
  call.method = "POST";
  call.url = Url(path);
  call.body = json_text;
  call.headers = {"Content-Type: application/json"};
  // These ASSERTs return only from Control; the calling test goes on unless it checks
  // HasFatalFailure.
  THttpAnswer a = Https(call);
  ASSERT_EQ(a.code, CURLE_OK);
  ASSERT_EQ(a.status, 200) << a.body;
}

nlohmann::json BackOfficeTest::Registrations() {
  THttpAnswer a = Https({.url = Url("/control/registrations")});
  EXPECT_EQ(a.status, 200);
  // Parsing without exceptions yields a discarded value on bad JSON, which then fails the is_array
  // check.
  nlohmann::json j = nlohmann::json::parse(a.body, nullptr, false);
  EXPECT_TRUE(j.is_array()) << a.body;
  return j;
}

}  // namespace backoffice::test
