// The access log's line: what a client sends cannot forge a line, and the
// registration token a callback's path carries never reaches it.
#include <gtest/gtest.h>

#include "backoffice_fixture.h"
#include "backoffice_server.h"

namespace backoffice::test {
namespace {

TEST(AccessLogLineTest, EscapesClientTextAndHidesTheToken) {
  const std::string token = SalesToken();
  struct Case {
    std::string method, path, note;
    std::string shown;  // what the line holds after the time
  } cases[] = {
      {"POST", "/v1/sales/tef/callback/" + token, "", " 127.0.0.1 POST /v1/sales/tef/callback/<token> 200"},
      {"POST", "/v1/sales/tef/redirected/" + token, "", " 127.0.0.1 POST /v1/sales/tef/redirected/<token> 200"},
      // A decoded %0A would start a forged line.
      {"GET", "/x\n2026-01-01T00:00:00.000Z 10.0.0.1 POST /admin 200", "",
       " 127.0.0.1 GET /x\\x0A2026-01-01T00:00:00.000Z 10.0.0.1 POST /admin 200 200"},
      {"GE\rT", "/", "failed: a\nb", " 127.0.0.1 GE\\x0DT / 200 failed: a\\x0Ab"},
  };
  for (const Case& c : cases) {
    const std::string line = AccessLogLine("127.0.0.1", c.method, c.path, "200", c.note);
    EXPECT_EQ(line.substr(line.find(' ')), c.shown) << line;
    EXPECT_EQ(line.find(token), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace backoffice::test
