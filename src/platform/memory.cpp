#include "platform/memory.h"

#include <malloc.h>

namespace lumora {

void KeepLargeBlocksOutOfArenas() {
#ifdef __GLIBC__
  // Setting either threshold also turns off glibc's dynamic raising of both.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(4 * kOwnMappingBytes));
#endif
}

}  // namespace lumora
