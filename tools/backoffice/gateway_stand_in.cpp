/*
 * Listens on a loopback address taken from an ip_address claim, accepting and at once closing
 * every connection. GatewayAddressOfClaim splits the claim into host and port. Start refuses
 * anything that is not a numeric loopback address, then binds a listening socket and starts an
 * accept thread. Stop sets the flag the thread polls, joins it and closes the socket; the
 * destructor calls Stop.
 */
#include "gateway_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace backoffice {

namespace {
constexpr int kDefaultGatewayPort = 4096;  // the TEF gateway's plain port
// The accept loop's poll timeout, which bounds how long Stop() waits for the thread to notice the
// flag.
constexpr int kStopCheckMs = 200;
}  // namespace

TGatewayAddress GatewayAddressOfClaim(const std::string& ip_address) {
  TGatewayAddress g;
  g.port = kDefaultGatewayPort;
  std::string rest;
  if (!ip_address.empty() && ip_address[0] == '[') {
    const size_t close = ip_address.find(']');
    if (close == std::string::npos) return {};
    g.host = ip_address.substr(1, close - 1);
    rest = ip_address.substr(close + 1);
  } else if (const size_t colon = ip_address.find(':');
             colon != std::string::npos && ip_address.find(':', colon + 1) == std::string::npos) {
    g.host = ip_address.substr(0, colon);
    rest = ip_address.substr(colon);
  } else {
    g.host = ip_address;  // a bare IPv6 address has several colons and no port
  }
  if (!rest.empty()) {
    // The port part must be ':' plus 1 to 5 digits in 1..65535; anything else returns a
    // default-built address.
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return {};
    int port = 0;
    for (size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] < '0' || rest[i] > '9') return {};
      port = port * 10 + (rest[i] - '0');
    }
    if (port < 1 || port > 65535) return {};
    g.port = port;
  }
  if (g.host == "localhost") g.host = "127.0.0.1";
  return g;
}

TGatewayStandIn::~TGatewayStandIn() { Stop(); }

std::string TGatewayStandIn::Start(const TGatewayAddress& address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, address.host.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) != 127) return "not a loopback address: " + address.host;
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr = v4;
    a->sin_port = htons(static_cast<uint16_t>(address.port));
    length = sizeof *a;
  } else if (::inet_pton(AF_INET6, address.host.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6)) return "not a loopback address: " + address.host;
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = v6;
    a->sin6_port = htons(static_cast<uint16_t>(address.port));
    length = sizeof *a;
  } else {
    return "no numeric loopback address in the ip_address claim";
  }
  // Non-blocking, so the accept that follows a poll does not hang if the pending connection has
  // already gone.
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 16) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return why;
  }
  fd_ = fd;
  thread_ = std::thread([this] {
    while (!stopping_.load()) {
      pollfd p{fd_, POLLIN, 0};
      // Timeouts and errors loop back to recheck stopping_.
      if (::poll(&p, 1, kStopCheckMs) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) ::close(client);
    }
  });
  return "";
}

void TGatewayStandIn::Stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace backoffice
