#include "transport/idle_memory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace lumora {

namespace {
// Left alone below the caller's frame: room for the frames of this function
// and of the system call, which run below it while the pages go.
constexpr uintptr_t kMarginBytes = 4 * 1024;
}  // namespace

__attribute__((noinline)) void ReleaseUnusedStack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || base == nullptr) return;
  volatile char here = 0;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t low = (reinterpret_cast<uintptr_t>(base) + page - 1) & ~(page - 1);
  const uintptr_t sp = reinterpret_cast<uintptr_t>(&here);
  if (sp < low + kMarginBytes || sp > reinterpret_cast<uintptr_t>(base) + size) return;
  const uintptr_t high = (sp - kMarginBytes) & ~(page - 1);
  if (high > low) ::madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

}  // namespace lumora
