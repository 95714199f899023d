#pragma once
// The floor of every round trip over TLS on loopback: a bare OpenSSL echo
// server on a thread of the runner and a bare OpenSSL client, the same
// certificate, TLS 1.2, no WebSocket framing and no service work between
// read and write. Used by the benchmark runner's thread.
#include <string>
#include <vector>

namespace lumora::bench {

struct TRoundTrips {
  std::vector<double> latencies_ms;  // sequential round trips
  double messages_per_s = 0;         // with a window of messages in flight
};

// Round trips of payload_bytes-sized messages: count sequential ones after
// warm-up, then pipelined ones (window in flight) for the throughput.
TRoundTrips TlsEchoFloor(const std::string& cert_dir, size_t payload_bytes, int count, int pipelined,
                         int window);

}  // namespace lumora::bench
