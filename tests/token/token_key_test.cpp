// The installation's key file (which files fail closed and why) and the
// time claims of a token.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_support.h"
#include "token/jwt.h"
#include "token/token_key.h"

namespace lumora {
namespace {

// Each case writes its file (or none), sets its mode and reads it back. A usable key loses only
// its trailing LF or CR LF; leading and inner blanks stay. A refused key is empty, and its problem
// text starts with the expected words and names the path.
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
    // Each case has its own file, so one case's mode never carries into the next.
    const std::string path = dir.path() + c.name;
    // The missing case writes nothing, so chmod is skipped and the read finds no file.
    if (c.content) {
      test::WriteFile(path, c.content);
      // chmod after writing sets exactly the mode under test, whatever the process umask gave the
      // new file.
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    TTokenKey key = ReadTokenKeyFile(path);
    EXPECT_EQ(key.usable, c.usable) << c.name;
    // A key read from a path is never flagged builtin, usable or not; only the empty path below
    // gives the builtin key.
    EXPECT_FALSE(key.builtin) << c.name;
    if (c.usable) {
      EXPECT_EQ(key.key, c.key_or_problem) << c.name;
    } else {
      EXPECT_EQ(key.key, "") << c.name;
      // rfind(prefix, 0) == 0 tests for a prefix, so the problem may carry more text after the
      // expected words.
      EXPECT_EQ(key.problem.rfind(c.key_or_problem, 0), 0u) << c.name << ": " << key.problem;
      EXPECT_NE(key.problem.find(path), std::string::npos) << "names the file";
    }
  }
}

TEST(TokenKeyFile, ADirectoryOrAnOversizedFileIsRefusedAndNoPathIsTheBuiltInKey) {
  test::TempDir dir;
  // With mode 0700 the directory passes on its permissions, so only its being a directory can
  // refuse it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  EXPECT_FALSE(ReadTokenKeyFile(dir.path()).usable);
  const std::string big = dir.path() + "big";
  // One byte over kMaxTokenKeyFileBytes with mode 0600, so only the size can refuse it.
  test::WriteFile(big, std::string(kMaxTokenKeyFileBytes + 1, 'k'));
  ASSERT_EQ(::chmod(big.c_str(), 0600), 0);
  EXPECT_FALSE(ReadTokenKeyFile(big).usable);

  // An empty path is not a missing file: it gives the shared built-in key, usable and flagged
  // builtin.
  TTokenKey builtin = ReadTokenKeyFile("");
  EXPECT_TRUE(builtin.usable);
  EXPECT_TRUE(builtin.builtin);
  EXPECT_EQ(builtin.key, SharedTokenKey());
}

TEST(TimeClaims, ExpiryAndNotBeforeWithAMinuteOfClockSkew) {
  // A fixed now keeps every case pure arithmetic. exp expires from now - 60 (now - 59 still
  // passes), and nbf refuses from now + 61 (now + 60 passes). A fractional exp is accepted, claims
  // that are absent are valid, and a non-numeric or null time or a non-object is Invalid.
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

}  // namespace
}  // namespace lumora
