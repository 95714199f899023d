#include "e2e/e2e_fixture.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "wire/json_message.h"
#include "wire/json_writer.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "app/lumora_service.h"
#include "payment/clisitef_port.h"
#include "token/jwt.h"

namespace lumora::test {
namespace fs = std::filesystem;

std::string SessionClaims::ToJson() const {
  // The four gateway claims are written only when connection_type is non-empty. Every other claim
  // is always written, even when it is an empty string.
  TJsonWriter w;
  w.Add("secctional_code", secctional_code);
  if (!connection_type.empty()) {
    w.Add("connection_type", connection_type);
    w.Add("store_cnpj", store_cnpj);
    w.Add("tef_cnpj", tef_cnpj);
    w.Add("registration_token", registration_token);
  }
  w.Add("ip_address", ip_address);
  w.Add("store_code", store_code);
  w.Add("additional_parameters", additional_parameters);
  w.Add("operator", operator_name);
  w.Add("sale_id", sale_id);
  w.Add("company_id", company_id);
  w.Add("callback_url", callback_url);
  return w.ToString();
}

E2ETest::E2ETest() = default;
E2ETest::~E2ETest() = default;

void E2ETest::SetUp() {
  const std::string stage = StageDir();
  // The port is picked before the settings are built, because server_port is written into them and
  // StartService's probe connects to it.
  port_ = FreeTcpPort();
  // The back office has the development certificate: its CA is named for
  // the registrations.
  std::string settings = "[sitef]\r\nserver_port=" + std::to_string(port_) + "\r\npdv_number=0\r\n" + ini_extra_ +
                         "\r\nsales_api_ca_file=" + tree() + "Certificado/ca_cert.pem\r\n";
  // The certificates come from the staged build tree; the settings, Connect and the back office
  // all name files in the copy.
  fs::copy(stage + "Certificado", tree() + "Certificado", fs::copy_options::recursive);
  if (!token_key_.empty()) {
    // The key file is removed first so it is created anew before its mode is narrowed to owner
    // read and write.
    fs::remove(TokenKeyFile());
    WriteFile(TokenKeyFile(), token_key_ + "\n");
    fs::permissions(TokenKeyFile(), fs::perms::owner_read | fs::perms::owner_write);
    settings += "token_key_file=" + TokenKeyFile() + "\r\n";
  }
  WriteFile(tree() + "SvcLumoraSiTef.ini", settings);
  fs::create_directories(tree() + "dll");
  fs::create_directories(tree() + "TEF");
  fs::copy_file(stage + "dll/CliSiTef32I.dll", tree() + "dll/CliSiTef32I.dll");
  if (!sim_settings_.empty())
    WriteFile(SimSettingsPath(), sim_settings_);
  else if (fs::exists(stage + "dll/CliSiTefSim.ini"))
    fs::copy_file(stage + "dll/CliSiTefSim.ini", SimSettingsPath());
  // The printing program files are optional and are copied only when staged.
  for (const char* f : {"SumatraPDF.exe", "libmupdf.dll"})
    if (fs::exists(stage + f)) fs::copy_file(stage + f, tree() + f);
  setenv("CLISITEF_SIM_HOME", tree().c_str(), 1);

  // This must come before StartService so the service resolves its settings and folders inside the
  // tree.
  SetExeDirForTesting(tree());
  StartService();
}

void E2ETest::StartService() {
  // The service's own CliSiTef port; the fixture keeps the component it drives.
  service_ = std::make_unique<TLumoraSiTefService>([this](TKaCliSiTef& tef, TTefEventSink& sink) {
    tef_ = &tef;
    return std::make_unique<TCliSiTefPort>(tef, sink);
  });
  bool started = false;
  service_->ServiceStart(started);
  ASSERT_TRUE(started);
  // The listener opens asynchronously.
  ASSERT_TRUE(Eventually([this] {
    WssClient probe;
    return probe.Connect(port_, "", 2000);
  })) << "service did not start listening on " << port_;
}

void E2ETest::StopService() {
  if (service_) {
    bool stopped = false;
    // The stopped flag is not checked. Resetting destroys the service object, as a service
    // manager's stop would.
    service_->ServiceStop(stopped);
    service_.reset();
  }
}

void E2ETest::TearDown() {
  StopService();
  if (backoffice_) {
    ::kill(backoffice_->Pid(), SIGTERM);
    if (backoffice_->Wait(5000) != TChildProcess::TWaitResult::Exited) backoffice_->Kill();
    backoffice_.reset();
  }
  for (TChildProcess& other : more_backoffices_) {
    ::kill(other.Pid(), SIGTERM);
    if (other.Wait(5000) != TChildProcess::TWaitResult::Exited) other.Kill();
  }
  more_backoffices_.clear();
  SetExeDirForTesting("");
  unsetenv("CLISITEF_SIM_HOME");
}

std::unique_ptr<WssClient> E2ETest::Connect() {
  auto client = std::make_unique<WssClient>();
  // EXPECT rather than ASSERT, so an unconnected client is still returned and the test goes on.
  EXPECT_TRUE(client->Connect(port_, tree() + "Certificado/ca_cert.pem")) << client->error();
  return client;
}

int E2ETest::SpawnBackOffice(const std::string& data_dir, std::optional<TChildProcess>& out) {
  const std::string ready = data_dir + "port";
  // Port 0 lets the back office choose its own port and write it to the ready file. Eventually
  // polls that file until it has text.
  std::vector<std::string> args{LUMORA_BACKOFFICE_EXE, "--port", "0", "--ready-file", ready, "--data",
                                data_dir, "--cert", tree() + "Certificado/server_cert.pem",
                                "--key", tree() + "Certificado/server_key.pem"};
  if (!token_key_.empty()) args.insert(args.end(), {"--token-key-file", TokenKeyFile()});
  out = TChildProcess::Spawn(args);
  std::string text;
  Eventually([&] {
    text = ReadFile(ready);
    return !text.empty();
  });
  return std::atoi(text.c_str());  // 0 when it never came
}

void E2ETest::StartBackOffice() {
  backoffice_port_ = SpawnBackOffice(backoffice_data_.path(), backoffice_);
  ASSERT_GT(backoffice_port_, 0) << "back office did not start";
}

std::string E2ETest::StartAnotherBackOffice() {
  more_backoffice_data_.push_back(std::make_unique<TempDir>());
  std::optional<TChildProcess> child;
  const int port = SpawnBackOffice(more_backoffice_data_.back()->path(), child);
  if (child) more_backoffices_.push_back(std::move(*child));
  EXPECT_GT(port, 0) << "back office did not start";
  return "https://127.0.0.1:" + std::to_string(port) + "/";
}

std::string E2ETest::BackOfficeUrl() const {
  return "https://127.0.0.1:" + std::to_string(backoffice_port_) + "/";
}

namespace {
size_t Collect(char* data, size_t size, size_t n, void* out) {
  // It appends each chunk curl delivers. Returning size * n tells curl that all the bytes were
  // taken.
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}
}  // namespace

std::optional<std::string> E2ETest::BackOfficeRequest(const std::string& method, const std::string& path,
                                                      const std::string& body) {
  return BackOfficeRequestAt(BackOfficeUrl(), method, path, body);
}

std::optional<std::string> E2ETest::BackOfficeRequestAt(const std::string& base_url, const std::string& method,
                                                        const std::string& path, const std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  std::string out;
  const std::string url = base_url + (path.size() && path[0] == '/' ? path.substr(1) : path);
  const std::string ca = tree() + "Certificado/ca_cert.pem";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (method != "GET") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // A transport failure, such as a TLS check against the tree's CA or the 20 s time-out, gives
  // nullopt. An HTTP error status still returns its body.
  if (rc != CURLE_OK) return std::nullopt;
  return out;
}

std::string E2ETest::SessionToken(const SessionClaims& claims) const {
  return SessionToken(claims, token_key_.empty() ? std::string(SharedTokenKey()) : token_key_);
}

std::string E2ETest::SessionToken(const SessionClaims& claims, const std::string& key) const {
  SessionClaims c = claims;
  if (c.callback_url.empty())
    c.callback_url = backoffice_port_ ? BackOfficeUrl() : "https://127.0.0.1:9/";
  return GenerateJWT(key, c.ToJson());
}

std::string E2ETest::StartSession(WssClient& client, SessionClaims claims) {
  const std::string request = TJsonWriter()
                                  .Add("route", "/session/start")
                                  .Add("type", "session")
                                  .Add("token", SessionToken(claims))
                                  .ToString();
  EXPECT_TRUE(client.SendText(request));
  // It reads at most 10 replies, waiting up to 20000 ms for each. "message" notices are skipped;
  // any other reply that is not a created session fails the test.
  for (int i = 0; i < 10; ++i) {
    std::optional<std::string> reply = client.ReadText(20000);
    if (!reply) break;
    std::optional<TJson> json = ParseJsonObject(*reply);
    if (!json) break;
    if (json->value("type", "") == "message") continue;
    if (json->value("type", "") == "session" && json->value("status", "") == "created")
      return json->value("session_uuid", "");
    ADD_FAILURE() << "session start answered " << *reply;
    return "";
  }
  ADD_FAILURE() << "no session start reply";
  return "";
}

namespace {
std::string ReadTree(const std::string& dir, const std::string& prefix) {
  std::string all;
  if (!fs::exists(dir)) return all;
  // Only regular files whose names begin with prefix are read, in every subfolder. They are joined
  // in iteration order and converted from ANSI to UTF-8.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string().rfind(prefix, 0) == 0)
      all += AnsiToUtf8(ReadFile(e.path().string()));
  return all;
}
}  // namespace

std::string E2ETest::ServiceLog() const { return ReadTree(tree() + "Log", "LumoraSiTefService"); }
std::string E2ETest::TefLog() const { return ReadTree(tree() + "Log", "TEF-"); }
std::string E2ETest::SimLog() const { return AnsiToUtf8(ReadFile(tree() + "dll/CliSiTefSim.log")); }

std::string HostileJsonMessage(const std::string& request, size_t mib, bool objects) {
  // The request's last character, its closing brace, is dropped so the "pad" member goes inside
  // the object.
  std::string text = request.substr(0, request.size() - 1) + R"(,"pad":[)";
  text.reserve((mib << 20) + 16);
  if (objects) {
    while (text.size() + 4 < (mib << 20)) text += "{},";
    return text + "{}]}";
  }
  // The string length makes the total exactly mib << 20 bytes: text, the opening quote, (target −
  // text.size − 4) 'x's, and the three closing characters. For mib = 1 the message is 1048576
  // bytes.
  return text + "\"" + std::string((mib << 20) - text.size() - 4, 'x') + "\"]}";
}

}  // namespace lumora::test
