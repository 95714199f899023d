// The tef_library setting: the TEF vendor's own build under its own file name
// and folder is loaded without renaming, its CONFITLS.INI goes beside it,
// "/version" reports that file, and a setting naming no existing library
// leaves the service running with session start reporting the failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "wire/json_message.h"
#include "wire/json_writer.h"
#include "e2e/e2e_fixture.h"
#include "platform/ini_file.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

std::string ProjectVersion() {
  std::smatch m;
  const std::string text = ReadFile(SourceDir() + "CMakeLists.txt");
  if (!std::regex_search(text, m, std::regex(R"(project\(LumoraTEF VERSION ([0-9.]+))"))) return "<none>";
  return m[1];
}

std::string VersionRequest() {
  return TJsonWriter().Add("route", "/version").Add("type", "version").Add("category", "clisitef_dll").ToString();
}

std::string VersionReply(const std::string& version) {
  return TJsonWriter()
      .Add("type", "version")
      .Add("category", "clisitef_dll")
      .Add("version", version)
      .Add("updating", false)
      .ToString();
}

class TefLibraryE2ETest : public E2ETest {
 protected:
  TefLibraryE2ETest() { ini_extra_ = "tef_library=vendor/lib/libclisitef64.so\r\n"; }
  void SetUp() override {
    E2ETest::SetUp();
    if (HasFatalFailure()) return;
    // Only the copy under the vendor's name is there to load.
    fs::create_directories(tree() + "vendor/lib");
    fs::rename(tree() + "dll/CliSiTef32I.dll", tree() + "vendor/lib/libclisitef64.so");
  }
};

TEST_F(TefLibraryE2ETest, TheConfiguredFileIsLoadedAndReported) {
  auto client = Connect();
  SessionClaims claims;
  claims.connection_type = "TLS";
  ASSERT_FALSE(StartSession(*client, claims).empty());
  EXPECT_NE(SimLog().find("AG100900"), std::string::npos);  // the library got the configuration
  EXPECT_TRUE(fs::exists(tree() + "vendor/lib/CONFITLS.INI"));
  EXPECT_FALSE(fs::exists(tree() + "dll/CONFITLS.INI"));

  ASSERT_TRUE(client->SendText(VersionRequest()));
  EXPECT_EQ(client->ReadText(), VersionReply(ProjectVersion()));
}

TEST_F(TefLibraryE2ETest, WithoutTheLibraryTheSessionStartReportsIt) {
  TIniFile(tree() + "SvcLumoraSiTef.ini").WriteString("sitef", "tef_library", "vendor/lib/missing.so");
  auto client = Connect();
  ASSERT_TRUE(client->SendText(TJsonWriter()
                                   .Add("route", "/session/start")
                                   .Add("type", "session")
                                   .Add("token", SessionToken({}))
                                   .ToString()));
  std::string reply;
  for (int i = 0; i < 5; ++i) {
    reply = client->ReadText(20000).value_or("<nothing>");
    if (reply.find(R"("type":"message")") == std::string::npos) break;
  }
  EXPECT_EQ(reply, TJsonWriter().Add("type", "error").Add("message", "Erro ao conectar com servidor TEF").ToString());
  // The log names the file that could not be loaded.
  EXPECT_NE(TefLog().find("ConfiguraIntSiTefInterativoEx de " + tree() + "vendor/lib/missing.so"), std::string::npos)
      << TefLog();
  // The service goes on serving.
  ASSERT_TRUE(client->SendText(VersionRequest()));
  EXPECT_EQ(client->ReadText(), VersionReply("Versão não encontrada"));
}

}  // namespace
}  // namespace lumora::test
