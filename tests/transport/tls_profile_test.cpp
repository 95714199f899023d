// The listener's TLS profile as a client this project did not write sees it:
// Debian's openssl s_client against a listener on a port the system picks.
#include "transport/tls_profile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "support/test_support.h"
#include "transport/server_thread.h"

namespace lumora {
namespace {

// The result of one s_client run: whether a cipher was agreed, and its stdout and stderr together,
// printed when a case fails.
struct THandshake {
  bool ok = false;
  std::string output;
};

// One handshake by s_client with the given options; ok when it ended with a
// negotiated cipher.
THandshake SClient(int port, const std::string& options) {
  // The shell runs the command. </dev/null gives s_client end of input, so it quits after the
  // handshake, and 2>&1 puts its diagnostics into the output searched below.
  std::string cmd = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                    " -servername localhost " + options + " </dev/null 2>&1";
  THandshake h;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return h;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) h.output.append(buf, n);
  int status = ::pclose(p);
  // Success needs exit status 0 and a "Cipher is " line whose value is not "(NONE)", which
  // s_client prints when no cipher was agreed.
  h.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && h.output.find("Cipher is (NONE)") == std::string::npos &&
         h.output.find("Cipher is ") != std::string::npos;
  return h;
}

class TlsProfileTest : public ::testing::Test {
 protected:
  // Points the executable directory at a temp dir holding the staged certificate, key and CA under
  // Certificado, where the listener looks for them; the destructor resets it.
  TlsProfileTest() {
    SetExeDirForTesting(dir_.path());
    namespace fs = std::filesystem;
    fs::create_directories(dir_.path() + "Certificado");
    for (const char* f : {"server_cert.pem", "server_key.pem", "ca_cert.pem"})
      fs::copy_file(test::StageDir() + "Certificado/" + f, dir_.path() + "Certificado/" + f);
  }
  ~TlsProfileTest() override { SetExeDirForTesting(""); }

  std::unique_ptr<TServerThread> Listen(int min_version) {
    TListenOptions options;
    options.addresses = {"127.0.0.1"};
    options.tls_min_version = min_version;
    auto server = std::make_unique<TServerThread>(0, nullptr, nullptr, options);
    server->Start();
    EXPECT_TRUE(server->WaitActive(10000));
    return server;
  }

  test::TempDir dir_;
};

// Under TLS 1.2 only ECDHE with GCM or ChaCha20-Poly1305 is accepted. Static RSA key exchange,
// ECDHE with CBC, DHE and TLS 1.1 are refused, and TLS 1.3 is chosen whenever the client allows
// it.
TEST_F(TlsProfileTest, Tls12KeepsOnlyEcdheWithAeadCiphersAndTls13IsOffered) {
  auto server = Listen(TLS1_2_VERSION);
  // SECLEVEL=0 lets the client offer what its own defaults would not, so
  // every refusal below is the server's.
  struct Case {
    const char* options;
    bool accepted;
    const char* expect;  // in the output when accepted
  } cases[] = {
      {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true, "ECDHE-RSA-AES128-GCM-SHA256"},
      {"-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", true, "ECDHE-RSA-AES256-GCM-SHA384"},
      {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true, "ECDHE-RSA-CHACHA20-POLY1305"},
      {"-tls1_3", true, "TLSv1.3"},
      {"", true, "TLSv1.3"},  // a client that allows both gets the newer
      {"-tls1_2 -cipher AES256-SHA@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher AES128-SHA@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher AES128-GCM-SHA256@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher AES256-GCM-SHA384@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher AES128-SHA256@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher AES256-SHA256@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA256@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA384@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher DHE-RSA-AES256-GCM-SHA384@SECLEVEL=0", false, ""},
      {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false, ""},
  };
  // For an accepted case, the expected cipher or protocol name must also appear in the output.
  for (const auto& c : cases) {
    THandshake h = SClient(server->Port(), c.options);
    EXPECT_EQ(h.ok, c.accepted) << c.options << "\n" << h.output;
    if (c.accepted) {
      EXPECT_NE(h.output.find(c.expect), std::string::npos) << c.options << "\n" << h.output;
    }
  }
}

// With a minimum of 1.3, a client limited to TLS 1.2 agrees no cipher.
TEST_F(TlsProfileTest, MinimumVersion13RefusesTls12) {
  auto server = Listen(TLS1_3_VERSION);
  EXPECT_TRUE(SClient(server->Port(), "-tls1_3").ok);
  EXPECT_FALSE(SClient(server->Port(), "-tls1_2").ok);
}

// Surrounding blanks are trimmed (" 1.3 "), and 0 is returned for anything else, including empty
// text, older versions and other spellings.
TEST(TlsMinVersionSetting, OnlyTheTwoVersionsAreUnderstood) {
  EXPECT_EQ(ParseTlsMinVersion("1.2"), TLS1_2_VERSION);
  EXPECT_EQ(ParseTlsMinVersion(" 1.3 "), TLS1_3_VERSION);
  for (const char* bad : {"", "1.1", "1.0", "tls1.3", "13"}) EXPECT_EQ(ParseTlsMinVersion(bad), 0) << bad;
}

}  // namespace
}  // namespace lumora
