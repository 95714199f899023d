#pragma once
// TGatewayStandIn: a TCP listener at the TEF gateway address the back
// office's development tokens name, so that the service's "/diagnosis" finds
// something there on a staged tree (its tef_gateway check only connects and
// closes). It accepts every connection and closes it at once; nothing is read
// or answered. main() starts it beside the HTTPS server; its own thread
// accepts until Stop() or destruction.
#include <atomic>
#include <string>
#include <thread>

namespace backoffice {

// Where the tokens' ip_address claim points: host and port (4096 when the
// claim names none; "[v6]:port" for IPv6). Empty host: no usable address.
struct TGatewayAddress {
  std::string host;
  int port = 0;
};
TGatewayAddress GatewayAddressOfClaim(const std::string& ip_address);

class TGatewayStandIn {
 public:
  TGatewayStandIn() = default;
  ~TGatewayStandIn();
  TGatewayStandIn(const TGatewayStandIn&) = delete;
  TGatewayStandIn& operator=(const TGatewayStandIn&) = delete;

  // Listens at address and starts accepting. Returns "" when listening, else
  // why not: only loopback addresses are taken (a real gateway elsewhere is
  // left alone), and an address already in use (another staged tree's back
  // office) is reported, not fought over.
  std::string Start(const TGatewayAddress& address);
  void Stop();

 private:
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace backoffice
