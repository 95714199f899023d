// The Origin rule of the default settings (allowed_origins= empty) with a
// client this project did not write: Debian's python3-websocket, which names
// an origin made up from the address it connects to unless told otherwise.
// That origin, on the service's own port, is admitted; any other http origin
// and the "null" of a sandboxed page are still refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e/e2e_fixture.h"

namespace lumora::test {
namespace {

class OriginE2ETest : public E2ETest {
 protected:
  OriginE2ETest() { ini_extra_ = "allowed_origins=\r\n"; }

  // What origin_client.py printed: "open version" or "refused <status>".
  std::string Try(const std::string& host, const std::string& origin) {
    const std::string cmd = std::string(LUMORA_PYTHON) + " " + LUMORA_ORIGIN_CLIENT + " " + host + " " +
                            std::to_string(port()) + " " + tree() + "Certificado/ca_cert.pem '" + origin + "' 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ::pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

TEST_F(OriginE2ETest, TheLibrarysOwnOriginIsAdmittedOthersAreNot) {
  const std::string other_port = std::to_string(FreeTcpPort());
  struct Case {
    const char* host;
    std::string origin;  // "-": the library's default
    const char* outcome;
  } cases[] = {
      {"localhost", "-", "open version"},
      {"127.0.0.1", "-", "open version"},
      {"localhost", "http://localhost:" + other_port, "refused 403"},
      {"localhost", "http://evil.example:" + std::to_string(port()), "refused 403"},
      {"localhost", "null", "refused 403"},
  };
  for (const Case& c : cases) EXPECT_EQ(Try(c.host, c.origin), c.outcome) << c.host << " " << c.origin;
  const std::string log = ServiceLog();
  EXPECT_NE(log.find("origem não permitida: null"), std::string::npos) << log;
  EXPECT_NE(log.find("origem não permitida: http://localhost:" + other_port), std::string::npos) << log;
}

}  // namespace
}  // namespace lumora::test
