// The TEF gateway stand-in: where the tokens' ip_address claim points, and a
// listener there that accepts; never a non-loopback address, and an address
// already taken is reported rather than fought over.
#include "gateway_stand_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/test_support.h"

namespace backoffice {
namespace {

// A claim without a port gets 4096, and localhost becomes 127.0.0.1. IPv6 may be bracketed with a
// port. Port 0, a port above 65535, trailing junk or an unclosed bracket give an empty host, and
// then the port is not checked. A non-loopback address still parses here and is refused only by
// Start.
TEST(GatewayStandInTest, AddressOfTheClaim) {
  struct Case {
    const char* claim;
    const char* host;  // "": unusable
    int port;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", 4096},     {"127.0.0.1:5000", "127.0.0.1", 5000},
      {"localhost", "127.0.0.1", 4096},     {"[::1]:7000", "::1", 7000},
      {"::1", "::1", 4096},                 {"10.0.0.5", "10.0.0.5", 4096},
      {"127.0.0.1:0", "", 0},               {"127.0.0.1:70000", "", 0},
      {"127.0.0.1:12x", "", 0},             {"[::1", "", 0},
  };
  for (const Case& c : cases) {
    const TGatewayAddress g = GatewayAddressOfClaim(c.claim);
    EXPECT_EQ(g.host, c.host) << c.claim;
    if (*c.host) {
      EXPECT_EQ(g.port, c.port) << c.claim;
    }
  }
}

// True when a TCP connect to the loopback port succeeds. The socket is closed straight away either
// way.
bool Connects(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(GatewayStandInTest, AcceptsAtTheAddressUntilStopped) {
  const int port = lumora::test::FreeTcpPort();
  {
    TGatewayStandIn gateway;
    // Start returns an empty string on success and a message otherwise.
    ASSERT_EQ(gateway.Start({"127.0.0.1", port}), "");
    EXPECT_TRUE(Connects(port));
    EXPECT_TRUE(Connects(port)) << "every connection, not just the first";
    TGatewayStandIn second;
    EXPECT_NE(second.Start({"127.0.0.1", port}), "") << "the address is taken";
    EXPECT_TRUE(Connects(port));
  }
  EXPECT_FALSE(Connects(port)) << "closed with the stand-in";
}

TEST(GatewayStandInTest, OnlyLoopbackAddresses) {
  TGatewayStandIn gateway;
  // rfind(..., 0) == 0 checks that the message begins with that text.
  EXPECT_EQ(gateway.Start({"10.0.0.5", 4096}).rfind("not a loopback address", 0), 0u);
  // A host name is refused as well.
  EXPECT_NE(gateway.Start({"gateway.example", 4096}), "");
}

}  // namespace
}  // namespace backoffice
