#pragma once
// How the process's allocator hands freed memory back to the system. Called
// once by the service object before it starts any thread; affects the whole
// process. Thread-safe (the allocator's own settings).
#include <cstddef>

namespace lumora {

// Blocks of at least this size are mapped on their own, so freeing one gives
// its pages back at once, whichever thread allocated it.
inline constexpr size_t kOwnMappingBytes = size_t{1} << 20;

// Fixes the allocator's mapping and trimming thresholds. Left to itself,
// glibc raises both after the first large block is freed (up to 32 and 64
// MiB), and from then on large message buffers are carved from the
// connection threads' arenas, whose free top malloc_trim does not give back:
// a burst of large messages leaves tens of MiB resident per connection
// thread for as long as the thread lives.
void KeepLargeBlocksOutOfArenas();

}  // namespace lumora
