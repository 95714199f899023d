#pragma once
// The floor of every round trip over TLS on loopback: a bare OpenSSL echo
// server on a thread of the runner and a bare OpenSSL client, the same
// certificate, the TLS version the caller names (the one the service
// negotiated, so the figures compare like for like), no WebSocket framing and no service work between
// read and write. Used by the benchmark runner's thread.
#include <string>
#include <vector>

namespace lumora::bench {

struct TRoundTrips {
  std::vector<double> latencies_ms;  // sequential round trips
  double messages_per_s = 0;         // with a window of messages in flight
  std::string tls;                   // protocol and suite negotiated
};

// Round trips of payload_bytes-sized messages: count sequential ones after
// warm-up, then pipelined ones (window in flight) for the throughput.
// tls_version: TLS1_2_VERSION or TLS1_3_VERSION.
TRoundTrips TlsEchoFloor(const std::string& cert_dir, int tls_version, size_t payload_bytes, int count,
                         int pipelined, int window);

}  // namespace lumora::bench
