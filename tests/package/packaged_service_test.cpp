// The service as the packages install it: lumora-tef and lumora-tef-sim
// extracted into a folder, the tree prepared by the packages' own set-up
// script (settings from the template, development certificates, owners), the
// service started from the tree as the lumora-tef account (when the test runs
// as root), a session token from the packaged lumora-token, and a debit
// payment taken end to end with the back office as the sales API.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "e2e/payment_fixture.h"
#include "platform/ini_file.h"
#include "platform/process.h"
#include "package_support.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;
using namespace payment;

constexpr const char* kUser = "lumora-tef";

class PackagedServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    as_root_ = geteuid() == 0;
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);  // the service account walks through it
    for (const char* package : {"lumora-tef", "lumora-tef-sim"}) {
      const std::string deb = Deb(package);
      ASSERT_FALSE(deb.empty()) << package << " not built in " << LUMORA_PACKAGES_DIR;
      ASSERT_EQ(Shell("dpkg-deb -x '" + deb + "' '" + root_.path() + "'"), 0);
    }
    port_ = FreeTcpPort();
    // The settings the set-up script would take from the template, with the
    // random key it would make, on a free port; the stand-in with short waits.
    fs::copy_file(tree_ + "share/SvcLumoraSiTef.ini.template", tree_ + "SvcLumoraSiTef.ini");
    ASSERT_EQ(Shell("umask 077; openssl rand -hex 32 > '" + tree_ + "token.key'"), 0);
    TIniFile(tree_ + "SvcLumoraSiTef.ini").WriteInteger("sitef", "server_port", port_);
    // The back office serves the development certificate.
    TIniFile(tree_ + "SvcLumoraSiTef.ini").WriteString("sitef", "sales_api_ca_file", "Certificado/ca_cert.pem");
    TIniFile sim(tree_ + "dll/CliSiTefSim.ini");
    for (auto [key, value] : {std::pair{"PollDelayMs", "5"}, {"CardPolls", "2"}, {"PinPolls", "1"}, {"HostPolls", "2"}})
      sim.WriteString("Simulator", key, value);

    if (as_root_) {
      if (UidOf(kUser) == static_cast<uid_t>(-1)) {
        ASSERT_EQ(Shell(std::string("useradd --system --user-group --no-create-home --home-dir /nonexistent "
                                    "--shell /usr/sbin/nologin ") + kUser),
                  0);
        created_user_ = true;
      }
      ASSERT_EQ(Shell("sh '" + tree_ + "share/setup-tree.sh' '" + tree_ + "' " + kUser + " >/dev/null"), 0);
    } else {
      // Without root the tree stays the caller's: only the certificates.
      ASSERT_EQ(Shell("bash '" + tree_ + "share/make-certs.sh' '" + tree_ + "Certificado'"), 0);
    }

    StartBackOffice();
    RunPackagedService(service_, tree_, port_, as_root_ ? kUser : "");
  }

  void TearDown() override {
    for (auto* child : {&service_, &backoffice_}) {
      if (!*child) continue;
      if (!(*child)->Running()) {
        child->reset();
        continue;
      }
      ::kill((*child)->Pid(), SIGTERM);
      if ((*child)->Wait(10000) != TChildProcess::TWaitResult::Exited) (*child)->Kill();
      child->reset();
    }
    if (created_user_) Shell(std::string("userdel ") + kUser + " 2>/dev/null; groupdel " + kUser + " 2>/dev/null");
  }

  void StartBackOffice() {
    const std::string ready = data_.path() + "port";
    // The sales API holds the chain's key too: its own copy, as a partner would.
    const std::string key_copy = data_.path() + "token.key";
    WriteFile(key_copy, ReadFile(tree_ + "token.key"));
    ASSERT_EQ(::chmod(key_copy.c_str(), 0600), 0);
    backoffice_.emplace(TChildProcess::Spawn(
        {LUMORA_BACKOFFICE_EXE, "--port", "0", "--ready-file", ready, "--data", data_.path(), "--token-key-file",
         key_copy, "--cert", tree_ + "Certificado/server_cert.pem", "--key", tree_ + "Certificado/server_key.pem"}));
    Eventually([&] {
      const std::string text = ReadFile(ready);
      if (!text.empty()) backoffice_port_ = std::atoi(text.c_str());
      return !text.empty();
    });
    ASSERT_GT(backoffice_port_, 0) << "back office did not start";
  }

  std::string Next() { return client_->ReadText(15000).value_or("<nothing>"); }
  void Expect(const std::vector<std::string>& expected) {
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(Next(), expected[i]) << "message " << i;
  }

  TempDir root_;
  TempDir data_;
  std::string tree_ = root_.path() + "opt/lumora-tef/";
  bool as_root_ = false;
  bool created_user_ = false;
  int port_ = 0;
  int backoffice_port_ = 0;
  std::optional<TChildProcess> service_;
  std::optional<TChildProcess> backoffice_;
  std::unique_ptr<WssClient> client_;
};

TEST_F(PackagedServiceTest, TakesADebitPaymentEndToEnd) {
  client_ = std::make_unique<WssClient>();
  ASSERT_TRUE(client_->Connect(port_, tree_ + "Certificado/ca_cert.pem")) << client_->error();

  // A session with a token of the packaged tool.
  const std::string token = Trim(Output("'" + tree_ + "lumora-token' --key '" + Trim(ReadFile(tree_ + "token.key")) +
                                        "' --secctional-code 1009 --sale-id 55 --company-id 7 --callback-url " +
                                        "https://127.0.0.1:" + std::to_string(backoffice_port_) + "/"));
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(client_->SendText(
      TJsonWriter().Add("route", "/session/start").Add("type", "session").Add("token", token).ToString()));
  std::string reply = Next();
  while (reply.find(R"("type":"message")") != std::string::npos) reply = Next();
  std::optional<TJson> session = ParseJsonObject(reply);
  ASSERT_TRUE(session && session->value("status", "") == "created") << reply;
  const std::string uuid = session->value("session_uuid", "");

  ASSERT_TRUE(client_->SendText(TJsonWriter()
                                    .Add("route", "/transaction")
                                    .Add("session_uuid", uuid)
                                    .Add("type", "transaction")
                                    .Add("operation", "2")
                                    .Add("payer_name", "Maria Souza")
                                    .Add("transaction_value", "100,00")
                                    .ToString()));
  Expect(Concat({CardRead(), PinAndHost(), Approval()}));
  std::optional<TJson> result = ParseJsonObject(Next());
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["status"], "approved") << result->dump();
  const TJson& entry = (*result)["transaction_data"][0];
  EXPECT_EQ(entry["operation"], "debit");
  EXPECT_EQ(entry["sale_id"], 55);
  EXPECT_GT(entry["payment_id"].get<int64_t>(), 0) << "registered with the sales API";

  // The stripped library kept its version note.
  ASSERT_TRUE(client_->SendText(
      TJsonWriter().Add("route", "/version").Add("type", "version").Add("category", "clisitef_dll").ToString()));
  EXPECT_EQ(Next().find(R"("version":"Vers)"), std::string::npos) << "the library's version was not found";

  // What the service wrote belongs to its account.
  ::kill(service_->Pid(), SIGTERM);
  ASSERT_EQ(service_->Wait(20000), TChildProcess::TWaitResult::Exited);
  EXPECT_EQ(service_->ExitCode(), 0);
  const uid_t owner = as_root_ ? UidOf(kUser) : geteuid();
  int service_logs = 0;
  for (const auto& e : fs::recursive_directory_iterator(tree_ + "Log")) {
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner) << e.path();
    if (e.path().filename().string().rfind("LumoraSiTefService", 0) == 0) ++service_logs;
  }
  EXPECT_EQ(service_logs, 1);
  EXPECT_FALSE(ReadFile(tree_ + "CliSiTef/NaoExcluirControleCliSiTef/CliSiTefSim.jnl").empty());
}

}  // namespace
}  // namespace lumora::test
