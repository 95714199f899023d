// What a connection's thread gives back while its client is silent: the
// stack pages below the frames in use go, the stack keeps its size.
#include "transport/idle_memory.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>

namespace lumora {
namespace {

constexpr size_t kDeep = 256 * 1024;

// Fills kDeep bytes of stack below the caller and returns the address of a
// page inside them.
__attribute__((noinline)) uintptr_t TouchDeepStack() {
  volatile char block[kDeep];
  for (size_t i = 0; i < kDeep; i += 512) block[i] = 1;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  return reinterpret_cast<uintptr_t>(&block[kDeep / 4]) & ~(page - 1);
}

// Whether address lies on the calling thread's own stack (a sanitizer may
// keep large locals elsewhere).
bool OnOwnStack(uintptr_t address) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* base = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  const uintptr_t low = reinterpret_cast<uintptr_t>(base);
  return address >= low && address < low + size;
}

bool Resident(uintptr_t page_address) {
  unsigned char in_core = 0;
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(page_address), 1, &in_core), 0) << std::strerror(errno);
  return in_core & 1;
}

TEST(IdleMemoryTest, UnusedStackPagesGoBackAndCanBeUsedAgain) {
  std::thread t([] {
    const uintptr_t deep = TouchDeepStack();
    if (!OnOwnStack(deep)) GTEST_SKIP() << "the locals are not on the thread's stack here";
    ASSERT_TRUE(Resident(deep));
    ReleaseUnusedStack();
    EXPECT_FALSE(Resident(deep));
    // The stack is as deep as before: the same depth is used again.
    EXPECT_EQ(TouchDeepStack(), deep);
    EXPECT_TRUE(Resident(deep));
  });
  t.join();
}

}  // namespace
}  // namespace lumora
