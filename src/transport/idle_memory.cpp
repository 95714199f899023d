#include "transport/idle_memory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace lumora {

namespace {
// Left alone below this function's frame: room for the rest of its frame
// and the system call's return address, which live below it while the pages
// go (a sanitizer's frame is larger).
constexpr uintptr_t kMarginBytes = 1024;
}  // namespace

__attribute__((noinline)) void ReleaseUnusedStack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || base == nullptr) return;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t low = (reinterpret_cast<uintptr_t>(base) + page - 1) & ~(page - 1);
  const uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (sp < low + kMarginBytes || sp > reinterpret_cast<uintptr_t>(base) + size) return;
  const uintptr_t high = (sp - kMarginBytes) & ~(page - 1);
  if (high > low) ::madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

}  // namespace lumora
