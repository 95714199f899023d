// The back office serves with the service's TLS profile, as Debian's openssl
// s_client sees it.
#include <sys/wait.h>

#include <cstdio>

#include "backoffice_fixture.h"

namespace backoffice::test {
namespace {

// Runs openssl s_client against the local port with the given options and collects its stdout and
// stderr into output. The handshake counts as accepted only when the command exits 0 and the
// output names a cipher other than "(NONE)". A failed popen gives false, which the cases read as a
// refusal.
bool Handshake(int port, const std::string& options, std::string& output) {
  std::string cmd = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -servername localhost " +
                    options + " </dev/null 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  // The exit status comes from pclose, so the process must have finished, which the read loop
  // above ensures by reading to the end.
  int status = ::pclose(p);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.find("Cipher is (NONE)") == std::string::npos &&
         output.find("Cipher is ") != std::string::npos;
}

TEST_F(BackOfficeTest, ServesWithTheServiceTlsProfile) {
  struct Case {
    const char* options;
    bool accepted;
  } cases[] = {
      {"-tls1_3", true},
      {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
      {"-tls1_2 -cipher AES256-SHA@SECLEVEL=0", false},
      {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA@SECLEVEL=0", false},
      {"-tls1_2 -cipher AES128-GCM-SHA256@SECLEVEL=0", false},
      {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
  };
  for (const auto& c : cases) {
    std::string output;
    // On a mismatch, the options and the whole openssl transcript are printed so the failing suite
    // can be seen.
    EXPECT_EQ(Handshake(port_, c.options, output), c.accepted) << c.options << "\n" << output;
  }
}

}  // namespace
}  // namespace backoffice::test
