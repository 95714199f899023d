// The installation's key file (which files fail closed and why), the time
// claims of a token, and lumora-token signing with a key file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"
#include "token/jwt.h"
#include "token/token_key.h"

namespace lumora {
namespace {

TEST(TokenKeyFile, OnlyAFileOfItsOwnerWithAKeyIsUsable) {
  test::TempDir dir;
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    mode_t mode;
    bool usable;
    const char* key_or_problem;
  } cases[] = {
      {"0600 with a line end", "chave-da-loja-0123456789\n", 0600, true, "chave-da-loja-0123456789"},
      {"0400 with CR LF", "k2\r\n", 0400, true, "k2"},
      {"inner blanks are key", " a b ", 0600, true, " a b "},
      {"missing", nullptr, 0600, false, "Arquivo de chave de token não encontrado ou ilegível"},
      {"empty", "", 0600, false, "Arquivo de chave de token vazio"},
      {"only a line end", "\n", 0600, false, "Arquivo de chave de token vazio"},
      {"readable by all", "k", 0644, false, "Arquivo de chave de token com permissões 0644"},
      {"readable by the group", "k", 0640, false, "Arquivo de chave de token com permissões 0640"},
      {"writable by others", "k", 0602, false, "Arquivo de chave de token com permissões 0602"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.path() + c.name;
    if (c.content) {
      test::WriteFile(path, c.content);
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    TTokenKey key = ReadTokenKeyFile(path);
    EXPECT_EQ(key.usable, c.usable) << c.name;
    EXPECT_FALSE(key.builtin) << c.name;
    if (c.usable) {
      EXPECT_EQ(key.key, c.key_or_problem) << c.name;
    } else {
      EXPECT_EQ(key.key, "") << c.name;
      EXPECT_EQ(key.problem.rfind(c.key_or_problem, 0), 0u) << c.name << ": " << key.problem;
      EXPECT_NE(key.problem.find(path), std::string::npos) << "names the file";
    }
  }
}

TEST(TokenKeyFile, ADirectoryOrAnOversizedFileIsRefusedAndNoPathIsTheBuiltInKey) {
  test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  EXPECT_FALSE(ReadTokenKeyFile(dir.path()).usable);
  const std::string big = dir.path() + "big";
  test::WriteFile(big, std::string(kMaxTokenKeyFileBytes + 1, 'k'));
  ASSERT_EQ(::chmod(big.c_str(), 0600), 0);
  EXPECT_FALSE(ReadTokenKeyFile(big).usable);

  TTokenKey builtin = ReadTokenKeyFile("");
  EXPECT_TRUE(builtin.usable);
  EXPECT_TRUE(builtin.builtin);
  EXPECT_EQ(builtin.key, SharedTokenKey());
}

TEST(TimeClaims, ExpiryAndNotBeforeWithAMinuteOfClockSkew) {
  const int64_t now = 1765000000;
  struct Case {
    std::string claims;
    TTimeClaims expected;
  } cases[] = {
      {"{}", TTimeClaims::Valid},
      {R"({"sale_id":1})", TTimeClaims::Valid},
      {R"({"exp":)" + std::to_string(now + 600) + "}", TTimeClaims::Valid},
      {R"({"exp":)" + std::to_string(now - 59) + "}", TTimeClaims::Valid},  // within the skew
      {R"({"exp":)" + std::to_string(now - 60) + "}", TTimeClaims::Expired},
      {R"({"exp":)" + std::to_string(now - 86400) + "}", TTimeClaims::Expired},
      {R"({"exp":1765000000.5})", TTimeClaims::Valid},
      {R"({"nbf":)" + std::to_string(now + 60) + "}", TTimeClaims::Valid},
      {R"({"nbf":)" + std::to_string(now + 61) + "}", TTimeClaims::NotYetValid},
      {R"({"nbf":)" + std::to_string(now - 10) + R"(,"exp":)" + std::to_string(now + 10) + "}", TTimeClaims::Valid},
      {R"({"exp":"2099-01-01"})", TTimeClaims::Invalid},
      {R"({"nbf":null})", TTimeClaims::Invalid},
      {"[1]", TTimeClaims::Invalid},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckTimeClaims(c.claims, now), c.expected) << c.claims;
}

std::string RunCommand(const std::string& cmd, int& exit_code) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(LumoraToken, SignsAndVerifiesWithTheKeyFileAndRefusesAnOpenOne) {
  test::TempDir dir;
  const std::string key_file = dir.path() + "token.key";
  test::WriteFile(key_file, "chave-desta-instalacao\n");
  ASSERT_EQ(::chmod(key_file.c_str(), 0600), 0);
  int rc = -1;
  std::string out = RunCommand(std::string(LUMORA_TOKEN_EXE) + " --token-key-file '" + key_file + "' 2>/dev/null", rc);
  ASSERT_EQ(rc, 0);
  const std::string token = out.substr(0, out.size() - 1);
  EXPECT_EQ(VerifyJWT(token, "chave-desta-instalacao").status, TTokenStatus::Verified);
  EXPECT_EQ(VerifyJWT(token).status, TTokenStatus::NotVerified) << "not under the built-in key";
  RunCommand(
      std::string(LUMORA_TOKEN_EXE) + " --verify '" + token + "' --token-key-file '" + key_file + "' 2>/dev/null", rc);
  EXPECT_EQ(rc, 0);

  // The time claims go as numbers, as the service wants them.
  out = RunCommand(std::string(LUMORA_TOKEN_EXE) + " --token-key-file '" + key_file +
                       "' --exp 1765000300 --nbf 1765000000 2>/dev/null",
                   rc);
  ASSERT_EQ(rc, 0);
  TTokenCheck timed = VerifyJWT(out.substr(0, out.size() - 1), "chave-desta-instalacao");
  EXPECT_NE(timed.claims.find(R"("exp":1765000300,"nbf":1765000000)"), std::string::npos) << timed.claims;
  EXPECT_EQ(CheckTimeClaims(timed.claims, 1765000100), TTimeClaims::Valid);
  EXPECT_EQ(CheckTimeClaims(timed.claims, 1765000400), TTimeClaims::Expired);

  ASSERT_EQ(::chmod(key_file.c_str(), 0644), 0);
  out = RunCommand(std::string(LUMORA_TOKEN_EXE) + " --token-key-file '" + key_file + "' 2>&1", rc);
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("0644"), std::string::npos) << out;
}

}  // namespace
}  // namespace lumora
