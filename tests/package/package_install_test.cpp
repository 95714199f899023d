// The maintainer scripts of lumora-tef on packages extracted into a folder
// (DPKG_ROOT, as dpkg --root runs them): a first installation (the token key,
// its owner and mode, the settings from the template, a token under the
// built-in key refused by the running service, pages of other sites refused),
// a purge (the operation records kept) and an upgrade from the previous
// release's package (the settings untouched, the old install's short key still
// opening sessions and every origin still admitted, each with a warning), and
// links the service account planted in the tree followed by none of the root
// steps (configure and purge). The scripts set owners for the service account:
// root only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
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
  // Runs a shell script as the service account, as an attacker who took it
  // over would; fails the test when a command of it fails.
  void AsServiceAccount(const std::string& script) {
    WriteFile(scratch_.path() + "attack.sh", "set -e\n" + script);
    ASSERT_EQ(Shell("/usr/bin/setpriv --reuid=" + std::string(kUser) + " --regid=" + kUser +
                    " --init-groups -- sh -s < '" + scratch_.path() + "attack.sh'"),
              0)
        << script;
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

// Owner, mode and content of every entry beneath dir (links not followed).
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
    std::string& seen = all[e.path().string()];
    seen = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) seen += " " + ReadFile(e.path().string());
  }
  return all;
}

TEST_F(PackageScriptsTest, NoRootStepFollowsALinkTheServiceAccountPlanted) {
  // Root's files outside the tree, each the target of one planted link.
  const std::string outside = scratch_.path() + "outside/";
  fs::create_directories(outside);
  for (const char* file : {"settings", "key", "new-key", "confitls", "cert", "deep", "linked"}) {
    WriteFile(outside + file, std::string("root's ") + file + "\n");
    ASSERT_EQ(::chmod((outside + file).c_str(), 0644), 0);
  }
  const std::vector<std::string> folders{"Journal", "Log", "TEF", "Impressao", "CliSiTef"};
  for (const std::string& folder : folders) {
    fs::create_directories(outside + folder + "/inner");
    WriteFile(outside + folder + "/inner/file", "root's file\n");
  }
  ASSERT_EQ(::chmod(scratch_.path().c_str(), 0755), 0);
  const auto before = Snapshot(outside);

  Unpack(Deb("lumora-tef"));
  ASSERT_EQ(Maintainer("postinst", "configure"), 0) << said_;
  const std::string version = Trim(Output("dpkg-deb -f '" + Deb("lumora-tef") + "' Version"));

  // An upgrade of a tree the service account has had its way with.
  std::string plant = "cd '" + tree_ + "'\n";
  plant += "ln -sfn '" + outside + "settings' SvcLumoraSiTef.ini\n";
  plant += "ln -sfn '" + outside + "key' token.key\n";
  plant += "ln -s '" + outside + "confitls' dll/CONFITLS.INI\n";
  for (const std::string& folder : folders)
    plant += "mv " + folder + " " + folder + ".old && ln -s '" + outside + folder + "' " + folder + "\n";
  ASSERT_NO_FATAL_FAILURE(AsServiceAccount(plant));
  // Certificado/ is root's: a technician's copy could hold a link.
  fs::remove(tree_ + "Certificado/ca_cert.pem");
  fs::create_symlink(outside + "cert", tree_ + "Certificado/ca_cert.pem");

  ASSERT_EQ(Maintainer("postinst", "configure '" + version + "'"), 0) << said_;
  EXPECT_EQ(Snapshot(outside), before);
  for (const char* planted : {"SvcLumoraSiTef.ini", "token.key", "dll/CONFITLS.INI", "Certificado/ca_cert.pem",
                                     "Journal", "Log", "TEF", "Impressao", "CliSiTef"}) {
    EXPECT_TRUE(fs::is_symlink(tree_ + planted)) << planted << " is left alone";
    EXPECT_NE(said_.find("lumora-tef: REFUSED: " + tree_ + planted + " is a symbolic link, not a "), std::string::npos)
        << planted << "\n"
        << said_;
  }
  EXPECT_NE(said_.find("lumora-tef: WARNING: entries of " + root_.path() + "opt/lumora-tef were refused"),
            std::string::npos)
      << said_;

  // A first configure again (settings and key gone), with the key's
  // temporary name planted; a real Log/ holding a link, a technician's file
  // and a second name of a file of root's.
  plant = "cd '" + tree_ + "'\nrm SvcLumoraSiTef.ini token.key Log\nmv Log.old Log\nmkdir Log/sub\n";
  plant += "ln -s '" + outside + "new-key' token.key.new\n";
  plant += "ln -s '" + outside + "deep' Log/sub/link\n";
  ASSERT_NO_FATAL_FAILURE(AsServiceAccount(plant));
  WriteFile(tree_ + "Log/sub/copied-by-root.log", "linha\n");
  ASSERT_EQ(::link((outside + "linked").c_str(), (tree_ + "Log/sub/second-name").c_str()), 0);

  ASSERT_EQ(Maintainer("postinst", "configure '" + version + "'"), 0) << said_;
  EXPECT_EQ(Snapshot(outside), before);
  EXPECT_EQ(Trim(ReadFile(tree_ + "token.key")).size(), 64u);
  ExpectOwnedByServiceAlone(tree_ + "token.key");
  EXPECT_EQ(Settings(), ReadFile(tree_ + "share/SvcLumoraSiTef.ini.template"));
  EXPECT_TRUE(fs::is_symlink(tree_ + "token.key.new"));
  struct stat st {};
  ASSERT_EQ(::stat((tree_ + "Log/sub/copied-by-root.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, UidOf(kUser)) << "the walk still gives what lies beneath Log/ to the service";
  for (const char* refused :
       {"Log/sub/link is a symbolic link, not a regular file or folder", "Log/sub/second-name has other names"})
    EXPECT_NE(said_.find("lumora-tef: REFUSED: " + tree_ + refused), std::string::npos) << refused << "\n" << said_;

  // Purge with the planted folders still in place.
  ASSERT_EQ(Maintainer("postrm", "purge"), 0) << said_;
  EXPECT_EQ(Snapshot(outside), before);
  for (const char* planted : {"Journal", "TEF", "CliSiTef"})
    EXPECT_NE(said_.find("lumora-tef: REFUSED: " + tree_ + planted + " is not a folder"), std::string::npos)
        << planted << "\n"
        << said_;
  ASSERT_EQ(::lstat((tree_ + "Log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "the kept records only root may open";
}

}  // namespace
}  // namespace lumora::test
