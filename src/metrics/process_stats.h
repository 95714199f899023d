#pragma once
// What the kernel says of this process (/proc/self): resident memory, open
// file descriptors and processor time. Zero for what cannot be read. Any
// thread.
#include <cstdint>

namespace lumora {

struct TProcessStats {
  uint64_t resident_bytes = 0;
  uint64_t open_fds = 0;
  double cpu_seconds = 0;  // user and system
};

TProcessStats ReadProcessStats();

}  // namespace lumora
