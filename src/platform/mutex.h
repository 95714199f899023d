#pragma once
// TMutex and TMutexLock: a mutex and its scoped lock that Clang's thread
// safety analysis understands (-Wthread-safety, on in clang builds), so a
// field marked LUMORA_GUARDED_BY(mu) read or written without mu held is a
// compile error there. Other compilers see plain std::mutex code.
#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define LUMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LUMORA_THREAD_ANNOTATION(x)
#endif

#define LUMORA_CAPABILITY(x) LUMORA_THREAD_ANNOTATION(capability(x))
#define LUMORA_SCOPED_CAPABILITY LUMORA_THREAD_ANNOTATION(scoped_lockable)
#define LUMORA_GUARDED_BY(x) LUMORA_THREAD_ANNOTATION(guarded_by(x))
#define LUMORA_REQUIRES(...) LUMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LUMORA_EXCLUDES(...) LUMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define LUMORA_ACQUIRE(...) LUMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define LUMORA_RELEASE(...) LUMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A lambda run under a lock its enclosing function holds (the analysis sees
// lambdas as functions of their own).
#define LUMORA_NO_THREAD_SAFETY_ANALYSIS LUMORA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace lumora {

class LUMORA_CAPABILITY("mutex") TMutex {
 public:
  void lock() LUMORA_ACQUIRE() { mu_.lock(); }
  void unlock() LUMORA_RELEASE() { mu_.unlock(); }
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

// Holds a TMutex for a scope. Wait and WaitFor release it while they wait on
// a condition variable and hold it again when they return, so the caller
// re-checks its condition in a loop.
class LUMORA_SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(TMutex& mu) LUMORA_ACQUIRE(mu) : lock_(mu.native()) {}
  ~TMutexLock() LUMORA_RELEASE() {}
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

  void Wait(std::condition_variable& cv) { cv.wait(lock_); }
  // False when the time ran out.
  bool WaitFor(std::condition_variable& cv, std::chrono::milliseconds timeout) {
    return cv.wait_for(lock_, timeout) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace lumora
