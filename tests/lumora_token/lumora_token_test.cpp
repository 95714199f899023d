// Runs the built lumora-token program and checks its tokens with the verifier.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <utility>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "token/base64url.h"
#include "token/jwt.h"

namespace lumora {
namespace {

// exit_code stays -1 when popen fails or the child does not exit normally. out holds everything
// the tool wrote to standard output, and err holds what it wrote to standard error.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Wraps s in single quotes so the shell passes it through as one word. Each embedded quote becomes
// '\'' (close the quote, add an escaped quote, reopen), so it's becomes 'it'\''s'. The tests rely
// on this for arguments that carry quotes, spaces, newlines and non-ASCII text.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Builds one shell command line: the tool, each argument quoted, standard input taken from
// stdin_file and standard error sent to a file in a temporary folder, because popen captures only
// standard output. The default /dev/null gives the tool an immediate end of input.
RunResult RunTool(const std::vector<std::string>& args, const std::string& stdin_file = "/dev/null") {
  test::TempDir dir;
  std::string cmd = ShellQuote(LUMORA_TOKEN_EXE);
  for (const std::string& a : args) cmd += " " + ShellQuote(a);
  cmd += " <" + ShellQuote(stdin_file) + " 2>" + ShellQuote(dir.path() + "err");
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  // On failure the result keeps exit_code -1 and empty text, so every caller's expectations fail
  // instead of reading garbage.
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  // pclose waits for the child and returns its raw status. A child killed by a signal maps to -1,
  // which is distinct from the codes 0, 1 and 2 that the tests expect.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // This is read only after pclose, when the child has finished writing, and before dir is removed
  // on return.
  r.err = test::ReadFile(dir.path() + "err");
  return r;
}

// The token printed on one line, checked and decoded.
TTokenCheck PrintedToken(const RunResult& r) {
  // Expects success, non-empty output, and exactly one newline that is also the last character. It
  // then strips that newline and checks the token with VerifyJWT's default key.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  return VerifyJWT(r.out.substr(0, r.out.size() - 1));
}

// The claims without the "exp" the tool adds last, and that exp.
std::pair<std::string, int64_t> WithoutExp(const std::string& claims) {
  // rfind finds the last ,"exp": because the tool writes exp as the final claim. For
  // {"a":1,"exp":1700}, the claims become {"a":1}. substr(at + 7) skips the seven characters of
  // ,"exp": and leaves 1700}, and stoll stops at the brace, giving 1700.
  const size_t at = claims.rfind(",\"exp\":");
  // With no exp present, the claims come back unchanged and the second value is 0.
  if (at == std::string::npos) return {claims, 0};
  return {claims.substr(0, at) + "}", std::stoll(claims.substr(at + 7))};
}

TEST(LumoraToken, DefaultsGiveAVerifiedSessionTokenInWireForm) {
  // The times taken before and after the run bound exp to the range [before + 300, after + 300],
  // which tolerates however many seconds the run takes.
  const int64_t before = std::time(nullptr);
  TTokenCheck check = PrintedToken(RunTool({}));
  const int64_t after = std::time(nullptr);
  EXPECT_EQ(check.status, TTokenStatus::Verified);
  // The header is compared as text, so its key order (typ, then alg) is part of what is checked.
  EXPECT_EQ(check.header, R"({"typ":"JWT","alg":"HS384"})");
  auto [claims, exp] = WithoutExp(check.claims);
  // Forward slashes in callback_url come out escaped as \/.
  EXPECT_EQ(claims,
            R"({"secctional_code":"1","ip_address":"127.0.0.1","store_code":"00000000",)"
            R"("additional_parameters":"","operator":"operador","sale_id":1,"company_id":1,)"
            R"("callback_url":"https:\/\/localhost:8444\/"})");
  // Five minutes from when it was made.
  EXPECT_GE(exp, before + 300);
  EXPECT_LE(exp, after + 300);
}

TEST(LumoraToken, ExpiryComesFromExpOrLifetimeOrIsLeftOut) {
  const int64_t before = std::time(nullptr);
  struct Case {
    std::vector<std::string> args;
    // This is a sentinel, not a duration. Any positive value is a lifetime that only sets a lower
    // bound on exp.
    int64_t exp_from_now;  // -1: an absolute exp of 1234567890; 0: no exp
  };
  // An explicit --exp wins over --lifetime regardless of order. Both a zero lifetime and --unset
  // exp leave the claim out entirely.
  const Case cases[] = {
      {{"--lifetime", "3600"}, 3600},
      {{"--exp", "1234567890", "--lifetime", "60"}, -1},
      {{"--lifetime", "0"}, 0},
      {{"--unset", "exp"}, 0},
  };
  for (const Case& c : cases) {
    TTokenCheck check = PrintedToken(RunTool(c.args));
    const int64_t exp = WithoutExp(check.claims).second;
    if (c.exp_from_now == -1) EXPECT_EQ(exp, 1234567890) << check.claims;
    else if (c.exp_from_now == 0) EXPECT_EQ(check.claims.find("exp"), std::string::npos) << check.claims;
    else EXPECT_GE(exp, before + c.exp_from_now) << check.claims;
  }
  // A negative lifetime is a usage error, exiting with 2 like the other argument errors.
  EXPECT_EQ(RunTool({"--lifetime", "-5"}).exit_code, 2);
}

TEST(LumoraToken, FlagsSetClaimsInSessionStartOrder) {
  // A repeated --sale-id keeps its last value (0), and --company-id=abc shows the NAME=VALUE form,
  // with a non-numeric value kept as a string. Claims come out in session-start order, not flag
  // order. --unset removes ip_address, and --lifetime 0 omits exp, so the claims can be compared
  // exactly.
  TTokenCheck check = PrintedToken(RunTool(
      {"--sale-id", "9", "--callback-url", "https://api.loja/v2", "--sale-id", "0", "--company-id=abc",
       "--connection-type", "TLS", "--registration-token", "tok-1", "--tef-cnpj", "98.765.432/0001-10",
       "--store-cnpj", "12.345.678/0001-90", "--operator", "João \"Zé\"", "--additional-parameters",
       "[ParmsClient=1]\n[TipoPinPad=Auto]", "--secctional-code", "1009", "--set", "extra=😀",
       "--unset", "ip_address", "--alg", "HS512", "--lifetime", "0"}));
  EXPECT_EQ(check.status, TTokenStatus::Verified);
  EXPECT_EQ(check.header, R"({"typ":"JWT","alg":"HS512"})");
  EXPECT_EQ(check.claims,
            R"({"secctional_code":"1009","connection_type":"TLS","store_cnpj":"12.345.678\/0001-90",)"
            R"("tef_cnpj":"98.765.432\/0001-10","registration_token":"tok-1","store_code":"00000000",)"
            R"("additional_parameters":"[ParmsClient=1]\n[TipoPinPad=Auto]","operator":"Jo\u00E3o \"Z\u00E9\"",)"
            R"("sale_id":0,"company_id":"abc","callback_url":"https:\/\/api.loja\/v2",)"
            R"("extra":"\uD83D\uDE00"})");
}

// File claims keep their order. A flag that names an existing claim replaces its value in place
// (store_code stays second), while a new claim goes at the end (operator).
TEST(LumoraToken, ClaimsFileKeepsItsOrderAndFlagsOverrideIt) {
  test::TempDir dir;
  const std::string file = dir.path() + "claims.json";
  test::WriteFile(file, "{\n  \"sale_id\": 42,\n  \"store_code\": \"00000001\",\n  \"nested\": {\"a\": [1, 2.5, true, null]}\n}\n");
  const std::string expected =
      R"({"sale_id":42,"store_code":"00000099","nested":{"a":[1,2.5,true,null]},"operator":"op"})";
  // Both runs get the same file as standard input, so "-" reads the identical claims from stdin.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--claims", file},
                                               std::vector<std::string>{"--claims", "-"}}) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--store-code", "00000099", "--operator", "op"});
    TTokenCheck check = PrintedToken(RunTool(all, file));
    EXPECT_EQ(check.status, TTokenStatus::Verified);
    // WithoutExp drops the exp that the default lifetime appends. The result shows whitespace
    // dropped and 2.5 kept as written.
    EXPECT_EQ(WithoutExp(check.claims).first, expected);
  }
}

TEST(LumoraToken, AnotherKeySignsATokenTheServiceRefuses) {
  // The token is well formed and the tool exits 0, but the default key does not verify its
  // signature.
  TTokenCheck check = PrintedToken(RunTool({"--key", "not the shared key"}));
  EXPECT_EQ(check.status, TTokenStatus::NotVerified);
}

TEST(LumoraToken, VerifyModeReportsEachOutcome) {
  RunResult signed_run = RunTool({"--sale-id", "5"});
  // Strips the trailing newline and reuses the same token for each outcome below.
  std::string token = signed_run.out.substr(0, signed_run.out.size() - 1);

  // A good signature exits 0 and prints the claims on standard output.
  RunResult ok = RunTool({"--verify", token});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_NE(ok.out.find("\"sale_id\":5"), std::string::npos) << ok.out;

  RunResult wrong_key = RunTool({"--verify", token, "--key", "x"});
  EXPECT_EQ(wrong_key.exit_code, 1);
  EXPECT_NE(wrong_key.err.find("signature does not match"), std::string::npos) << wrong_key.err;

  // Five dot-separated parts have the shape of an encrypted token, which is reported with
  // kJweTokenText.
  RunResult jwe = RunTool({"--verify", "a.b.c.d.e"});
  EXPECT_EQ(jwe.exit_code, 1);
  EXPECT_NE(jwe.err.find(kJweTokenText), std::string::npos) << jwe.err;

  // An unsigned token with alg none and an empty signature part is reported as undecodable.
  RunResult none = RunTool({"--verify", Base64UrlEncode(R"({"alg":"none"})") + ".e30."});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("undecodable"), std::string::npos) << none.err;
}

TEST(LumoraToken, RefusesBadInputWithAMessageAndNoToken) {
  test::TempDir dir;
  test::WriteFile(dir.path() + "array.json", "[1,2]");
  // The lone high byte makes this file invalid UTF-8, and the tool reports it as not holding a
  // JSON object.
  test::WriteFile(dir.path() + "latin1.json", "{\"operator\":\"Jo\xe3o\"}");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_part;
  };
  // Argument errors exit with 2, while unreadable or unacceptable input exits with 1. In every
  // case standard output stays empty, so no token escapes.
  const Case cases[] = {
      {{"--bogus"}, 2, "unknown argument \"--bogus\""},
      {{"--sale-id"}, 2, "--sale-id needs a value"},
      {{"--alg", "none"}, 2, "unknown algorithm \"none\""},
      {{"--set", "novalue"}, 2, "--set wants NAME=VALUE"},
      {{"--claims", dir.path() + "missing.json"}, 1, "cannot read"},
      {{"--claims", dir.path() + "array.json"}, 1, "does not hold a JSON object"},
      {{"--claims", dir.path() + "latin1.json"}, 1, "does not hold a JSON object"},
      {{"--operator", "Jo\xe3o"}, 1, "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    RunResult r = RunTool(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  }
}

TEST(LumoraToken, WarnsWhenATlsTokenLacksItsGatewayClaims) {
  // A TLS token still comes out verified. Standard error names each missing gateway claim, and
  // store_cnpj, which is given, is not named.
  RunResult r = RunTool({"--connection-type", "TLS", "--store-cnpj", "1"});
  EXPECT_EQ(VerifyJWT(r.out.substr(0, r.out.size() - 1)).status, TTokenStatus::Verified);
  EXPECT_NE(r.err.find("\"tef_cnpj\" is missing"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"registration_token\" is missing"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\"store_cnpj\" is missing"), std::string::npos) << r.err;
}

TEST(LumoraToken, SignsAndVerifiesWithTheKeyFileAndRefusesAnOpenOne) {
  test::TempDir dir;
  const std::string key_file = dir.path() + "token.key";
  test::WriteFile(key_file, "chave-desta-instalacao\n");
  // The key file must be private to its owner; the last step of this test shows that 0644 is
  // refused.
  ASSERT_EQ(::chmod(key_file.c_str(), 0600), 0);
  RunResult r = RunTool({"--token-key-file", key_file});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string token = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(VerifyJWT(token, "chave-desta-instalacao").status, TTokenStatus::Verified);
  // The token verifies only under the file's key, not under the default one.
  EXPECT_EQ(VerifyJWT(token).status, TTokenStatus::NotVerified) << "not under the built-in key";
  EXPECT_EQ(RunTool({"--verify", token, "--token-key-file", key_file}).exit_code, 0);

  // The time claims go as numbers, as the service wants them.
  r = RunTool({"--token-key-file", key_file, "--exp", "1765000300", "--nbf", "1765000000"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  TTokenCheck timed = VerifyJWT(r.out.substr(0, r.out.size() - 1), "chave-desta-instalacao");
  EXPECT_NE(timed.claims.find(R"("exp":1765000300,"nbf":1765000000)"), std::string::npos) << timed.claims;
  // 1765000100 lies between nbf and exp, so it is valid. 1765000400 is past exp, so the claims are
  // expired.
  EXPECT_EQ(CheckTimeClaims(timed.claims, 1765000100), TTimeClaims::Valid);
  EXPECT_EQ(CheckTimeClaims(timed.claims, 1765000400), TTimeClaims::Expired);

  ASSERT_EQ(::chmod(key_file.c_str(), 0644), 0);
  r = RunTool({"--token-key-file", key_file});
  // A key file readable by others makes the tool exit with 1 and name the mode in its message.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("0644"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace lumora
