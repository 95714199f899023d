// The maintainer scripts of lumora-tef on packages extracted into a folder
// (DPKG_ROOT, as dpkg --root runs them): a first installation (the token key,
// its owner and mode, the settings from the template, a token under the
// built-in key refused by the running service, pages of other sites refused),
// a purge (the operation records kept) and an upgrade from the previous
// release's package (the settings untouched, the old install's short key still
// opening sessions and every origin still admitted, each with a warning). The scripts set owners for the service account: root only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "e2e/payment_fixture.h"
#include "package_support.h"
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "platform/process.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "lumora-tef";
constexpr const char* kUnauthorized = R"({"type":"error","message":"Acesso n\u00E3o autorizado."})";

class PackageScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the maintainer scripts set owners for the service account: run as root";
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);  // the service account walks through it
    if (UidOf(kUser) == static_cast<uid_t>(-1)) {
      ASSERT_EQ(Shell(std::string("useradd --system --user-group --no-create-home --home-dir /nonexistent "
                                  "--shell /usr/sbin/nologin ") +
                      kUser),
                0);
      created_user_ = true;
    }
  }

  void TearDown() override {
    if (service_ && service_->Running()) {
      ::kill(service_->Pid(), SIGTERM);
      if (service_->Wait(10000) != TChildProcess::TWaitResult::Exited) service_->Kill();
    }
    service_.reset();
    if (created_user_) Shell(std::string("userdel ") + kUser + " 2>/dev/null; groupdel " + kUser + " 2>/dev/null");
  }

  // Extracts main_deb and the stand-in's package over the root, and
  // main_deb's maintainer scripts into their own folder.
  void Unpack(const std::string& main_deb) {
    const std::string sim = Deb("lumora-tef-sim");
    ASSERT_FALSE(main_deb.empty() || sim.empty()) << "packages not built in " << LUMORA_PACKAGES_DIR;
    for (const std::string& deb : {main_deb, sim})
      ASSERT_EQ(Shell("dpkg-deb -x '" + deb + "' '" + root_.path() + "'"), 0);
    fs::remove_all(control_);
    ASSERT_EQ(Shell("dpkg-deb -e '" + main_deb + "' '" + control_ + "'"), 0);
  }
  // Runs a maintainer script of the last unpacked package as dpkg --root
  // would; its output is kept in said_.
  int Maintainer(const std::string& script, const std::string& args, const std::string& env = "") {
    const std::string out = scratch_.path() + "out";
    const int rc = Shell(env + " DPKG_ROOT='" + root_.path().substr(0, root_.path().size() - 1) + "' sh '" + control_ +
                         "/" + script + "' " + args + " >'" + out + "' 2>&1");
    said_ = ReadFile(out);
    return rc;
  }
  std::string Settings() const { return ReadFile(tree_ + "SvcLumoraSiTef.ini"); }
  // Changes settings as a technician would (the service's account keeps the file).
  void Set(const std::string& key, const std::string& value) {
    TIniFile(tree_ + "SvcLumoraSiTef.ini").WriteString("sitef", key, value);
    ASSERT_EQ(::chown((tree_ + "SvcLumoraSiTef.ini").c_str(), UidOf(kUser), static_cast<gid_t>(-1)), 0);
  }

  void StartService() { RunPackagedService(service_, tree_, port_, kUser); }
  // The reply to a session start with a token of the packaged tool signed
  // with key (empty: the tool's default, the built-in key).
  std::string StartSession(const std::string& key) {
    const std::string token = Trim(Output("'" + tree_ + "lumora-token'" + (key.empty() ? "" : " --key '" + key + "'") +
                                          " --secctional-code 1009 --callback-url https://127.0.0.1:9/"));
    WssClient client;
    if (!client.Connect(port_, tree_ + "Certificado/ca_cert.pem")) return "no connection: " + client.error();
    client.SendText(TJsonWriter().Add("route", "/session/start").Add("type", "session").Add("token", token).ToString());
    std::string reply = client.ReadText(15000).value_or("<nothing>");
    while (reply.find(R"("type":"message")") != std::string::npos) reply = client.ReadText(15000).value_or("<nothing>");
    return reply;
  }
  // The status line's code of a WebSocket upgrade from a page of origin
  // (empty: a client that sends no Origin); 0 when no reply came.
  int UpgradeStatus(const std::string& origin) {
    WssClient client;
    client.SetOrigin(origin);
    if (client.Connect(port_, tree_ + "Certificado/ca_cert.pem")) return 101;
    std::smatch code;
    const std::string& error = client.error();
    if (std::regex_search(error, code, std::regex("^handshake refused: HTTP/1\\.1 ([0-9]{3}) ")))
      return std::stoi(code[1]);
    ADD_FAILURE() << origin << ": " << error;
    return 0;
  }
  // The service log, in UTF-8.
  std::string ServiceLog() const {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(tree_ + "Log"))
      if (e.path().filename().string().rfind("LumoraSiTefService", 0) == 0) all += ReadFile(e.path().string());
    return AnsiToUtf8(all);
  }
  static void ExpectOwnedByServiceAlone(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, UidOf(kUser)) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
  }

  TempDir root_;
  TempDir scratch_;
  std::string tree_ = root_.path() + "opt/lumora-tef/";
  std::string control_ = scratch_.path() + "control";
  std::string said_;
  bool created_user_ = false;
  int port_ = FreeTcpPort();
  std::optional<TChildProcess> service_;
};

TEST_F(PackageScriptsTest, FirstInstallMakesTheChainKeyAndTheBuiltInKeyOpensNothing) {
  Unpack(Deb("lumora-tef"));
  ASSERT_EQ(Maintainer("postinst", "configure"), 0) << said_;
  EXPECT_EQ(Settings(), ReadFile(tree_ + "share/SvcLumoraSiTef.ini.template"));
  for (const char* line : {"\ntoken_key_file=token.key\n", "\nallowed_origins=\n", "\ntoken_key_min_bytes=32\n",
                           "\nlog_retention_days=90\n"})
    EXPECT_NE(Settings().find(line), std::string::npos) << line;
  const std::string key = Trim(ReadFile(tree_ + "token.key"));
  EXPECT_EQ(key.size(), 64u) << "32 random bytes in hexadecimal";
  ExpectOwnedByServiceAlone(tree_ + "token.key");
  EXPECT_NE(said_.find("a random session token key was made: " + tree_ + "token.key"), std::string::npos) << said_;
  EXPECT_NE(said_.find("The token issuer and the sales API must hold the same key"), std::string::npos) << said_;

  Set("server_port", std::to_string(port_));
  ASSERT_NO_FATAL_FAILURE(StartService());
  EXPECT_EQ(StartSession(""), kUnauthorized);
  EXPECT_NE(ServiceLog().find("Início de sessão recusado: a assinatura do token não confere com a chave de token."),
            std::string::npos)
      << ServiceLog();
  EXPECT_NE(StartSession(key).find(R"("status":"created")"), std::string::npos);

  // allowed_origins= as the template writes it: pages of this machine only.
  EXPECT_EQ(UpgradeStatus("https://evil.example"), 403);
  EXPECT_EQ(UpgradeStatus("https://localhost:8444"), 101);
  EXPECT_EQ(UpgradeStatus(""), 101);
  EXPECT_EQ(ServiceLog().find("AVISO: allowed_origins"), std::string::npos) << ServiceLog();
}

TEST_F(PackageScriptsTest, AProvisionedKeyIsUsedAndPurgeKeepsTheRecords) {
  const std::string chain_key = "chave-da-rede-provisionada-0123456789abcdef";
  fs::create_directories(root_.path() + "etc/lumora-tef");
  WriteFile(root_.path() + "etc/lumora-tef/token.key", chain_key + "\n");
  Unpack(Deb("lumora-tef"));
  ASSERT_EQ(Maintainer("postinst", "configure"), 0) << said_;
  EXPECT_EQ(Trim(ReadFile(tree_ + "token.key")), chain_key);
  ExpectOwnedByServiceAlone(tree_ + "token.key");
  EXPECT_NE(said_.find("session token key copied from " + root_.path() + "etc/lumora-tef/token.key"), std::string::npos)
      << said_;

  // What the service would have recorded.
  WriteFile(tree_ + "Journal/operations.journal", "registro\n");
  WriteFile(tree_ + "Log/servico.log", "linha\n");
  ASSERT_EQ(Maintainer("postrm", "purge"), 0) << said_;
  EXPECT_EQ(ReadFile(tree_ + "Journal/operations.journal"), "registro\n");
  EXPECT_EQ(ReadFile(tree_ + "Log/servico.log"), "linha\n");
  for (const char* gone : {"SvcLumoraSiTef", "SvcLumoraSiTef.ini", "token.key", "share", "Certificado"})
    EXPECT_FALSE(fs::exists(tree_ + gone)) << gone;
  EXPECT_NE(UidOf(kUser), static_cast<uid_t>(-1)) << "an install into another root leaves this system's account";

  ASSERT_EQ(Maintainer("postrm", "purge", "LUMORA_TEF_PURGE_RECORDS=1"), 0) << said_;
  EXPECT_FALSE(fs::exists(tree_)) << "the records go only when asked for";
}

TEST_F(PackageScriptsTest, AnUpgradeKeepsTheSettingsAndTheTillsWorking) {
  // The previous release installed, and set up by its technician with a key
  // of the chain that is shorter than this release requires.
  const std::string previous = scratch_.path() + "lumora-tef_previous.deb";
  ASSERT_EQ(
      Shell("bash '" LUMORA_PACKAGE_TESTS_DIR "/make-previous-deb.sh' '" + Deb("lumora-tef") + "' '" + previous + "'"),
      0);
  Unpack(previous);
  ASSERT_EQ(Shell("sh '" + tree_ + "share/setup-tree.sh' '" + tree_ + "' " + kUser + " >/dev/null"), 0);
  ASSERT_FALSE(fs::exists(tree_ + "token.key"));
  const std::string short_key = "chave-de-16-byte";
  WriteFile(tree_ + "short.key", short_key);
  ASSERT_EQ(::chown((tree_ + "short.key").c_str(), UidOf(kUser), static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::chmod((tree_ + "short.key").c_str(), 0600), 0);
  Set("token_key_file", "short.key");
  Set("server_port", std::to_string(port_));
  const std::string settings = Settings();
  ASSERT_EQ(settings.find("allowed_origins"), std::string::npos) << "the previous template had no origins";
  const std::string previous_version = Trim(Output("dpkg-deb -f '" + previous + "' Version"));

  Unpack(Deb("lumora-tef"));
  ASSERT_EQ(Maintainer("postinst", "configure '" + previous_version + "'"), 0) << said_;
  EXPECT_EQ(Settings(), settings) << "an upgrade never rewrites the settings";
  EXPECT_FALSE(fs::exists(tree_ + "token.key")) << "no key made for settings that name their own";

  ASSERT_NO_FATAL_FAILURE(StartService());
  EXPECT_NE(StartSession(short_key).find(R"("status":"created")"), std::string::npos);
  EXPECT_NE(ServiceLog().find("AVISO: token_key_file: chave de token com 16 bytes, menos que os 32"), std::string::npos)
      << ServiceLog();

  // Settings without allowed_origins keep admitting every origin, and say so.
  EXPECT_EQ(UpgradeStatus("https://evil.example"), 101);
  EXPECT_NE(ServiceLog().find("AVISO: allowed_origins ausente nas configurações: páginas de qualquer origem podem "
                              "conectar, como antes. Para restringir, escreva allowed_origins= (somente páginas "
                              "locais) ou a origem do front end, por exemplo allowed_origins=https://pdv.exemplo:8443."),
            std::string::npos)
      << ServiceLog();
}

}  // namespace
}  // namespace lumora::test
