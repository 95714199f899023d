// Route "/version" through the router: installed versions of the service
// executable and the TEF library, the announced version's comparison (major
// and build only) and the settings it writes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "wire/json_writer.h"
#include "dm_fixture.h"
#include "dispatch/file_version_cache.h"
#include "platform/codepage.h"
#include "platform/file_version.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// A minimal 64-bit ELF file whose only content is the project's version note,
// reachable through one PT_NOTE program header.
std::string ElfWithVersion(uint16_t major, uint16_t minor, uint16_t release, uint16_t build) {
  // Little-endian layout: a 64-byte file header, then one 56-byte program header at offset 64 (64
  // + 56 = 120). The note follows at offset 120 and is 28 bytes long: a 12-byte note header, the
  // name padded to 8 bytes, and four 16-bit version parts making 8 bytes.
  std::string b;
  // Appends the low width bytes of v, least significant first.
  auto put = [&b](uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // The identification bytes are padded with zeros to the 16 bytes the ELF header reserves for
  // them.
  b += std::string("\x7F" "ELF\x02\x01\x01", 7) + std::string(9, '\0');
  put(2, 2), put(62, 2), put(1, 4), put(0, 8), put(64, 8), put(0, 8);  // type, machine, version, entry, phoff, shoff
  put(0, 4), put(64, 2), put(56, 2), put(1, 2), put(64, 2), put(0, 2), put(0, 2);
  // Both file and memory sizes are 28, which is the whole note, so a reader finds the note from
  // this header alone.
  put(4, 4), put(4, 4), put(120, 8), put(0, 8), put(0, 8), put(28, 8), put(28, 8), put(4, 8);  // PT_NOTE
  // The note header holds the name length, the descriptor length of 8 bytes, and the note type.
  put(7, 4), put(8, 4), put(1, 4);
  b += std::string("Lumora\0\0", 8);
  for (uint16_t v : {major, minor, release, build}) put(v, 2);
  return b;
}

// The version text answered when no version can be read from the file.
const std::string kNotFound = "Versão não encontrada";

// The whole reply string is compared, so the member order type, category, version, updating is
// part of what is checked.
std::string Reply(const std::string& category, const std::string& version, bool updating) {
  return TJsonWriter()
      .Add("type", "version")
      .Add("category", category)
      .Add("version", version)
      .Add("updating", updating)
      .ToString();
}

std::string Error(const std::string& text) { return FormatErrorMessage(text); }

class VersionRouteTest : public test::DmSitefTest {
 protected:
  std::string Exe() const { return dir_.path() + "SvcLumoraSiTef"; }

  // Returns only the messages this call sent, by skipping what the channel already held.
  std::vector<std::string> Send(const std::string& message) {
    size_t before = channel_.Sent().size();
    Dm().RouteTargeting(message, &channel_);
    std::vector<std::string> sent = channel_.Sent();
    return std::vector<std::string>(sent.begin() + before, sent.end());
  }

  // Keys of earlier checks, so a test sees whether they were rewritten.
  void StaleKeys() {
    // The three keys a version check writes in the "sitef" section.
    TIniFile& ini = host_->iniConfig();
    ini.WriteString("sitef", "need_update", "stale");
    ini.WriteString("sitef", "download_url", "stale");
    ini.WriteString("sitef", "version", "stale");
  }
  std::vector<std::string> Keys() const {
    TIniFile& ini = host_->iniConfig();
    return {ini.ReadString("sitef", "need_update", "<none>"), ini.ReadString("sitef", "download_url", "<none>"),
            ini.ReadString("sitef", "version", "<none>")};
  }
  // The log is stored in Windows-1252, so the text is converted before the search. The search
  // includes the "] " before the text and the line end after it, so a message counts only when it
  // makes up a whole line.
  bool Logged(const std::string& text) const { return LogText().find("] " + Utf8ToAnsi(text) + "\r\n") != std::string::npos; }
};

struct CompareCase {
  const char* name;
  const char* installed;  // nullptr: a file without a version note
  const char* announced;
  bool updating;
};

// Lets gtest print a failing parameter by its case name.
void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class VersionCompareTest : public VersionRouteTest, public ::testing::WithParamInterface<CompareCase> {};

// The announcement counts as newer only when its major is not lower and its
// build is greater; the outcome is written to the settings either way.
TEST_P(VersionCompareTest, ComparesMajorAndBuildAndWritesTheSettings) {
  // Without an installed version the executable is a shell script, so no note is found and the
  // reply carries kNotFound.
  const CompareCase& c = GetParam();
  std::string installed = kNotFound;
  if (c.installed) {
    TFileVersion v = ParseVersion(c.installed);
    test::WriteFile(Exe(), ElfWithVersion(v.major, v.minor, v.release, v.build));
    installed = c.installed;
  } else {
    test::WriteFile(Exe(), "#!/bin/sh\n");
  }
  // Seeding the keys first makes the test see whether the check rewrote all three.
  StaleKeys();
  const std::string url = "https://updates.example/lumora/" + std::string(c.announced);
  std::string request = TJsonWriter()
                            .Add("route", "/version")
                            .Add("type", "version")
                            .Add("category", "service_exe")
                            .Add("version", c.announced)
                            .Add("download_url", url)
                            .ToString();
  EXPECT_EQ(Send(request), std::vector<std::string>{Reply("service_exe", installed, c.updating)});
  if (c.updating) {
    EXPECT_EQ(Keys(), (std::vector<std::string>{"1", url, c.announced}));
    EXPECT_TRUE(Logged("Nova versão encontrada: " + std::string(c.announced))) << LogText();
  } else {
    // An outcome that is not newer still overwrites the stale keys, with "0" and two empty values.
    EXPECT_EQ(Keys(), (std::vector<std::string>{"0", "", ""}));
    EXPECT_TRUE(Logged("Nenhuma versão nova encontrada, versão atual: " + installed)) << LogText();
  }
  EXPECT_TRUE(Logged("Validando versão..")) << LogText();
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionCompareTest,
                         ::testing::Values(CompareCase{"NextBuild", "1.2.3.4", "1.2.3.5", true},
                                           CompareCase{"NextMajorLowerBuild", "1.2.3.4", "2.0.0.0", false},
                                           CompareCase{"HigherMinorSameBuild", "1.2.3.4", "1.9.9.4", false},
                                           CompareCase{"LowerMajorHigherBuild", "1.2.3.4", "0.5.5.9", false},
                                           CompareCase{"SameVersion", "1.2.3.4", "1.2.3.4", false},
                                           CompareCase{"NoVersionNote", nullptr, "1.0.0.1", true},
                                           CompareCase{"ShortTextWithLetter", "1.0.0.0", "v3.1", false},
                                           CompareCase{"LargeNumbers", "65535.0.0.65534", "65535.1.1.65535", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoCompareCase {
  const char* name;
  std::string request;
};

void PrintTo(const NoCompareCase& c, std::ostream* os) { *os << c.name; }

// Shares the route fixture, with the request text as the parameter.
class VersionWithoutAnnouncementTest : public VersionRouteTest, public ::testing::WithParamInterface<NoCompareCase> {};

// Without both members nothing is compared and nothing is written.
TEST_P(VersionWithoutAnnouncementTest, AnswersTheInstalledVersionOnly) {
  test::WriteFile(Exe(), ElfWithVersion(2, 1, 5, 30));
  StaleKeys();
  EXPECT_EQ(Send(GetParam().request), std::vector<std::string>{Reply("service_exe", "2.1.5.30", false)});
  // The stale values survive, so nothing was written.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"stale", "stale", "stale"}));
  EXPECT_FALSE(Logged("Validando versão.."));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionWithoutAnnouncementTest,
    ::testing::Values(
        NoCompareCase{"NoAnnouncement", R"({"route":"/version","type":"version","category":"service_exe"})"},
        NoCompareCase{"VersionWithoutUrl",
                      R"({"route":"/version","type":"version","category":"service_exe","version":"9.9.9.99"})"},
        NoCompareCase{"UrlWithoutVersion",
                      R"({"route":"/version","type":"version","category":"service_exe","download_url":"x"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Type and category are matched case-sensitively. Only a missing category is wrapped in the "Erro
// ao verificar versão: " prefix.
TEST_F(VersionRouteTest, RefusesWrongRequests) {
  test::WriteFile(Exe(), ElfWithVersion(1, 2, 3, 4));
  StaleKeys();
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {R"({"route":"/version"})", Error("Campo type nao encontrado.")},
      {R"({"route":"/version","type":"Version","category":"service_exe"})", Error("Campo type diferente de version.")},
      {R"({"route":"/version","type":"version","category":"SERVICE_EXE","version":"1.2.3.5","download_url":"u"})",
       Error("Categoria inválida. Valores permitidos [service_exe, clisitef_dll]")},
      {R"({"route":"/version","type":"version","category":"","version":"1.2.3.5","download_url":"u"})",
       Error("Categoria inválida. Valores permitidos [service_exe, clisitef_dll]")},
      {R"({"route":"/version","type":"version","version":"1.2.3.5","download_url":"u"})",
       Error("Erro ao verificar versão: Campo category nao encontrado.")},
  };
  for (const Case& c : cases) EXPECT_EQ(Send(c.request), std::vector<std::string>{c.reply}) << c.request;
  // No refused request touched the settings.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"stale", "stale", "stale"}));
  EXPECT_EQ(Send(R"({"route":"/version","type":"version","category":"SERVICE_EXE"})"),
            std::vector<std::string>{
                R"({"type":"error","message":"Categoria inv\u00E1lida. Valores permitidos [service_exe, clisitef_dll]"})"});
}

// Settings that cannot be written end the check with an error reply, and no
// version reply goes out.
TEST_F(VersionRouteTest, UnwritableSettingsAreAnsweredWithTheError) {
  test::WriteFile(Exe(), ElfWithVersion(1, 2, 3, 4));
  const std::string ini = host_->iniConfig().FileName();
  // Puts a directory at the settings file's path, so writing the keys fails.
  fs::remove(ini);
  fs::create_directory(ini);  // a folder where the file should be: no write can replace it
  std::vector<std::string> sent = Send(
      R"({"route":"/version","type":"version","category":"service_exe","version":"1.2.3.5","download_url":"u"})");
  ASSERT_EQ(sent.size(), 1u);
  // rfind with position 0 tests only whether the reply starts with the error prefix.
  EXPECT_EQ(sent[0].rfind(R"({"type":"error","message":"Erro ao verificar vers\u00E3o: )", 0), 0u) << sent[0];
}

// With no executable at all the version is not found; the expected reply also shows ã and õ
// escaped.
TEST_F(VersionRouteTest, ServiceExecutableWithoutFileOrNote) {
  EXPECT_EQ(Send(R"({"route":"/version","type":"version","category":"service_exe"})"),
            std::vector<std::string>{R"({"type":"version","category":"service_exe","version":"Vers\u00E3o n\u00E3o encontrada","updating":false})"});
  // An ELF magic with nothing after it is read as having no version, not as an error.
  test::WriteFile(Exe(), std::string("\x7F" "ELF", 4));  // cut short
  EXPECT_EQ(Send(R"({"route":"/version","type":"version","category":"service_exe"})"),
            std::vector<std::string>{Reply("service_exe", kNotFound, false)});
}

// The library is looked for in the driver's folder as session start set it;
// before that by its bare name, the executable's folder first.
TEST_F(VersionRouteTest, LibraryVersionFromTheDriversFolder) {
  TKaCliSiTefCliSiTef* driver = DriverCliSiTef(Tef());
  ASSERT_NE(driver, nullptr);
  const std::string request = R"({"route":"/version","type":"version","category":"clisitef_dll"})";
  // An empty path means the library is looked up by its bare name, so the copy in the test folder
  // is found.
  ASSERT_EQ(driver->PathDLL(), "");
  test::WriteFile(dir_.path() + "CliSiTef32I.dll", ElfWithVersion(9, 8, 7, 6));
  EXPECT_EQ(Send(request), std::vector<std::string>{Reply("clisitef_dll", "9.8.7.6", false)});

  fs::create_directory(dir_.path() + "dll");
  test::WriteFile(dir_.path() + "dll/CliSiTef32I.dll", ElfWithVersion(4, 5, 6, 7));
  // A folder with and without its trailing slash must lead to the same file.
  for (const std::string& folder : {dir_.path() + "dll", dir_.path() + "dll/"}) {
    driver->SetPathDLL(folder);
    EXPECT_EQ(Send(request), std::vector<std::string>{Reply("clisitef_dll", "4.5.6.7", false)}) << folder;
  }
  // Once a folder is set, a missing library there gives kNotFound; the copy still in the
  // executable folder is not used.
  driver->SetPathDLL(dir_.path() + "nowhere/");
  EXPECT_EQ(Send(request), std::vector<std::string>{Reply("clisitef_dll", kNotFound, false)});
}

TEST_F(VersionRouteTest, LibraryAnnouncementIsComparedWithTheLibrary) {
  test::WriteFile(Exe(), ElfWithVersion(1, 0, 0, 50));
  fs::create_directory(dir_.path() + "dll");
  test::WriteFile(dir_.path() + "dll/CliSiTef32I.dll", ElfWithVersion(7, 0, 0, 3));
  DriverCliSiTef(Tef())->SetPathDLL(dir_.path() + "dll/");
  EXPECT_EQ(Send(R"({"route":"/version","type":"version","category":"clisitef_dll","version":"7.0.0.4",)"
                 R"("download_url":"https://x/y"})"),
            std::vector<std::string>{Reply("clisitef_dll", "7.0.0.3", true)});
  EXPECT_EQ(Keys(), (std::vector<std::string>{"1", "https://x/y", "7.0.0.4"}));
}

// Sets both file times a minute back, as for a file installed earlier.
void Age(const std::string& path) {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec -= 60;
  const timespec times[2] = {t, t};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct ReplaceCase {
  const char* name;
  void (*replace)(const std::string& path, const std::string& bytes);
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

// The parameter is the way the file is replaced.
class VersionCacheTest : public ::testing::TestWithParam<ReplaceCase> {};

// An unchanged file is read once; however it is replaced, the next look
// reads the new one.
TEST_P(VersionCacheTest, ReplacedFileIsSeenAtOnce) {
  test::TempDir dir;
  const std::string path = dir.path() + "CliSiTef32I.dll";
  test::WriteFile(path, ElfWithVersion(1, 0, 0, 1));
  Age(path);
  TFileVersionCache cache;
  EXPECT_EQ(cache.Get(path), "1.0.0.1");
  EXPECT_EQ(cache.Get(path), "1.0.0.1");
  // One read for two looks shows the second answer came from memory.
  EXPECT_EQ(cache.FileReads(), 1u);

  GetParam().replace(path, ElfWithVersion(2, 0, 0, 2));
  EXPECT_EQ(cache.Get(path), "2.0.0.2");
  // The replaced file is read exactly once more.
  EXPECT_EQ(cache.FileReads(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCacheTest,
    ::testing::Values(
        ReplaceCase{"RenamedOver",
                    [](const std::string& path, const std::string& bytes) {
                      test::WriteFile(path + ".new", bytes);
                      // The rename still must be seen even though the new file's times are not
                      // newer.
                      Age(path + ".new");  // even with older times than the file it replaces
                      fs::rename(path + ".new", path);
                    }},
        ReplaceCase{"RewrittenInPlaceSameSize",
                    [](const std::string& path, const std::string& bytes) { test::WriteFile(path, bytes); }},
        ReplaceCase{"RewrittenWithOldTimesPutBack",
                    [](const std::string& path, const std::string& bytes) {
                      struct stat st {};
                      ASSERT_EQ(::stat(path.c_str(), &st), 0);
                      test::WriteFile(path, bytes);
                      // Restoring the old access and modification times leaves neither size nor
                      // times changed, yet the new version must still be read.
                      const timespec times[2] = {st.st_atim, st.st_mtim};
                      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                    }}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

TEST(VersionCacheTest, RemovedOrNewFileIsNeverRemembered) {
  test::TempDir dir;
  const std::string path = dir.path() + "SvcLumoraSiTef";
  TFileVersionCache cache;
  // A missing file gives kNotFound and is not remembered.
  EXPECT_EQ(cache.Get(path), kNotFound);
  // Times ahead of the clock (or only just written): read at every look
  // until they have settled.
  test::WriteFile(path, ElfWithVersion(3, 0, 0, 3));
  timespec ahead{};
  clock_gettime(CLOCK_REALTIME, &ahead);
  // An hour ahead of the clock.
  ahead.tv_sec += 3600;
  const timespec times[2] = {ahead, ahead};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(cache.Get(path), "3.0.0.3");
  EXPECT_EQ(cache.Get(path), "3.0.0.3");
  // Two looks cost two reads while the times are ahead.
  EXPECT_EQ(cache.FileReads(), 2u);
  Age(path);
  EXPECT_EQ(cache.Get(path), "3.0.0.3");
  EXPECT_EQ(cache.Get(path), "3.0.0.3");
  // After Age the first look reads and the second is served from memory, so there are 3 reads for
  // 4 looks.
  EXPECT_EQ(cache.FileReads(), 3u);
  fs::remove(path);
  // A remembered file that has been removed is reported as not found, not as its old version.
  EXPECT_EQ(cache.Get(path), kNotFound);
}

// A bare name is searched for once; when the file found goes, the next look
// searches again and finds the one further along the search.
TEST(VersionCacheTest, BareNameIsSearchedAgainWhenItsFileGoes) {
  test::TempDir exe_dir, lib_dir;
  SetExeDirForTesting(exe_dir.path());
  const char* old_path = std::getenv("LD_LIBRARY_PATH");
  // The variable is saved so it can be restored at the end of the test.
  const std::string saved = old_path ? old_path : "";
  ::setenv("LD_LIBRARY_PATH", lib_dir.path().c_str(), 1);
  test::WriteFile(exe_dir.path() + "libcached.so", ElfWithVersion(1, 0, 0, 1));
  test::WriteFile(lib_dir.path() + "libcached.so", ElfWithVersion(2, 0, 0, 2));
  Age(exe_dir.path() + "libcached.so");
  Age(lib_dir.path() + "libcached.so");
  TFileVersionCache cache;
  EXPECT_EQ(cache.Get("libcached.so"), "1.0.0.1");
  EXPECT_EQ(cache.Get("libcached.so"), "1.0.0.1");
  fs::remove(exe_dir.path() + "libcached.so");
  // Removing the copy that was found makes the next look search again, and it reaches the
  // LD_LIBRARY_PATH copy.
  EXPECT_EQ(cache.Get("libcached.so"), "2.0.0.2");
  fs::remove(lib_dir.path() + "libcached.so");
  EXPECT_EQ(cache.Get("libcached.so"), kNotFound);
  // Restores or unsets the variable as it was, so later tests see their own environment.
  if (old_path) ::setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
  else ::unsetenv("LD_LIBRARY_PATH");
  SetExeDirForTesting("");
}

// Through the route: the executable replaced between two requests.
TEST_F(VersionRouteTest, ReplacedExecutableIsReportedAtOnce) {
  const std::string request = R"({"route":"/version","type":"version","category":"service_exe"})";
  test::WriteFile(Exe(), ElfWithVersion(5, 0, 0, 1));
  Age(Exe());
  EXPECT_EQ(Send(request), std::vector<std::string>{Reply("service_exe", "5.0.0.1", false)});
  // The unchanged, aged executable is answered from memory.
  EXPECT_EQ(Send(request), std::vector<std::string>{Reply("service_exe", "5.0.0.1", false)});
  test::WriteFile(Exe() + ".new", ElfWithVersion(5, 0, 0, 2));
  // The replacement carries old times, so only the replacement itself can show the change.
  Age(Exe() + ".new");
  fs::rename(Exe() + ".new", Exe());
  EXPECT_EQ(Send(request), std::vector<std::string>{Reply("service_exe", "5.0.0.2", false)});
}

}  // namespace
}  // namespace lumora
