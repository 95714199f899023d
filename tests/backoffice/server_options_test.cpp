// The program's options as a user meets them: the static folder, the port.
#include "backoffice_fixture.h"
#include "platform/paths.h"

namespace backoffice::test {
namespace {

TEST_F(BackOfficeTest, StaticFolderIsServedAtRoot) {
  std::string site = Dir() + "site/";
  ASSERT_TRUE(lumora::ForceDirectories(site + "js"));
  lumora::test::WriteFile(site + "index.html", "<h1>demo</h1>");
  lumora::test::WriteFile(site + "js/app.js", "console.log(1);");
  // The fixture's restart asserts internally, so a back office that fails to start with --static
  // ends the test here instead of every later request failing.
  ASSERT_NO_FATAL_FAILURE(Restart({"--static", site}));
  THttpAnswer index = Https({.url = Url("/")});
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<h1>demo</h1>");
  EXPECT_EQ(index.Header("content-type"), "text/html");
  EXPECT_EQ(Https({.url = Url("/js/app.js")}).body, "console.log(1);");
  EXPECT_EQ(Https({.url = Url("/missing.html")}).status, 404);
  // A path that climbs out of the static folder must get the same 404 as a missing file, so files
  // beside the site folder stay out of reach through the root.
  EXPECT_EQ(Https({.url = Url("/../backoffice.ini")}).status, 404);
  // The API routes still answer beside the files.
  EXPECT_EQ(Https({.url = Url("/token")}).status, 200);
}

// The second instance gets its own data folder, so only the port it shares with the fixture's
// instance can make it stop with exit code 1 within 30 seconds, while the first one keeps
// answering.
TEST_F(BackOfficeTest, SecondInstanceOnTheSamePortFailsToStart) {
  lumora::TChildProcess second = lumora::TChildProcess::Spawn(
      {LUMORA_BACKOFFICE_EXE, "--port", std::to_string(port_), "--data", Dir() + "second"});
  ASSERT_EQ(second.Wait(30000), lumora::TChildProcess::TWaitResult::Exited);
  EXPECT_EQ(second.ExitCode(), 1);
  EXPECT_EQ(Https({.url = Url("/token")}).status, 200);
}

// With no --static option, nothing is mounted at the root, yet the API routes keep working.
TEST_F(BackOfficeTest, WithoutStaticFolderRootIsNotFound) { EXPECT_EQ(Https({.url = Url("/")}).status, 404); }

}  // namespace
}  // namespace backoffice::test
