// "/version" over the WebSocket: the version of the TEF library in the
// install tree (the project's version, from its ELF note), where the library
// is looked for before and after a session start, an announcement written to
// the settings file, and the invalid category. No session is needed.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "wire/json_writer.h"
#include "e2e/e2e_fixture.h"
#include "platform/file_version.h"
#include "platform/ini_file.h"

namespace lumora::test {
namespace {

// The version the build gives every executable and library, read from the
// top-level CMakeLists.txt.
std::string ProjectVersion() {
  std::smatch m;
  const std::string text = ReadFile(SourceDir() + "CMakeLists.txt");
  if (!std::regex_search(text, m, std::regex(R"(project\(LumoraTEF VERSION ([0-9.]+))"))) return "<none>";
  return m[1];
}

std::string Request(const std::string& category, const std::string& version = "", const std::string& url = "") {
  TJsonWriter w;
  w.Add("route", "/version").Add("type", "version").Add("category", category);
  if (!version.empty()) w.Add("version", version);
  if (!url.empty()) w.Add("download_url", url);
  return w.ToString();
}

std::string Reply(const std::string& category, const std::string& version, bool updating) {
  return TJsonWriter()
      .Add("type", "version")
      .Add("category", category)
      .Add("version", version)
      .Add("updating", updating)
      .ToString();
}

class VersionE2ETest : public E2ETest {};

TEST_F(VersionE2ETest, LibraryVersionBeforeAndAfterASessionStart) {
  auto client = Connect();
  // Before any session the library is looked for by its bare name, and the
  // install tree keeps it in dll/, outside the search order.
  ASSERT_TRUE(client->SendText(Request("clisitef_dll")));
  EXPECT_EQ(client->ReadText(), R"({"type":"version","category":"clisitef_dll","version":"Vers\u00E3o n\u00E3o encontrada","updating":false})");

  ASSERT_FALSE(StartSession(*client).empty());
  ASSERT_TRUE(client->SendText(Request("clisitef_dll")));
  EXPECT_EQ(client->ReadText(), Reply("clisitef_dll", ProjectVersion(), false));
}

TEST_F(VersionE2ETest, AnnouncementIsWrittenToTheSettings) {
  auto client = Connect();
  ASSERT_FALSE(StartSession(*client).empty());
  TFileVersion installed = ParseVersion(ProjectVersion());
  const std::string newer = std::to_string(installed.major) + ".0.0." + std::to_string(installed.build + 1);
  const std::string url = "https://updates.example/CliSiTef32I-" + newer + ".zip";
  TIniFile ini(tree() + "SvcLumoraSiTef.ini");

  ASSERT_TRUE(client->SendText(Request("clisitef_dll", newer, url)));
  EXPECT_EQ(client->ReadText(), Reply("clisitef_dll", ProjectVersion(), true));
  EXPECT_EQ(ini.ReadString("sitef", "need_update", ""), "1");
  EXPECT_EQ(ini.ReadString("sitef", "download_url", ""), url);
  EXPECT_EQ(ini.ReadString("sitef", "version", ""), newer);
  EXPECT_NE(ServiceLog().find("] Nova versão encontrada: " + newer), std::string::npos) << ServiceLog();

  // The same version again is not newer: the keys are cleared.
  ASSERT_TRUE(client->SendText(Request("clisitef_dll", ProjectVersion(), url)));
  EXPECT_EQ(client->ReadText(), Reply("clisitef_dll", ProjectVersion(), false));
  EXPECT_EQ(ini.ReadString("sitef", "need_update", ""), "0");
  EXPECT_EQ(ini.ReadString("sitef", "download_url", "<none>"), "");
  EXPECT_EQ(ini.ReadString("sitef", "version", "<none>"), "");
  // The service's own settings stay.
  EXPECT_EQ(ini.ReadInteger("sitef", "server_port", 0), port());
}

TEST_F(VersionE2ETest, RefusalsNeedNoSession) {
  const OffSchemaRequests refused;
  auto client = Connect();
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {Request("SERVICE_EXE"),
       R"({"type":"error","message":"Categoria inv\u00E1lida. Valores permitidos [service_exe, clisitef_dll]"})"},
      {R"({"route":"/version"})", R"({"type":"error","message":"Campo type nao encontrado."})"},
      {R"({"route":"/version","type":"status","category":"service_exe"})",
       R"({"type":"error","message":"Campo type diferente de version."})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(client->SendText(c.request));
    EXPECT_EQ(client->ReadText(), c.reply) << c.request;
  }
}

}  // namespace
}  // namespace lumora::test
