#pragma once
// Helpers shared by the test programs.
#include <chrono>
#include <functional>
#include <string>

namespace lumora::test {

// Built with a sanitizer, whose own memory and pace some tests cannot measure
// through.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A fresh folder under $TMPDIR that is removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // ends with '/'

 private:
  std::string path_;
};

// Polls the condition until it holds (true) or the bound has passed (false):
// for what another thread or process does at its own pace. The bound only
// keeps a test that fails from hanging; a passing test never waits for it.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds bound = std::chrono::seconds(30));

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
// A TCP port of the loopback host that was free a moment ago, for programs
// whose settings cannot say "any port" (the service reads 0 as 443). Whoever
// binds it must retry with another when it has been taken meanwhile.
int FreeTcpPort();
// A plain TCP connection to the loopback host (no TLS, no handshake): the
// socket's descriptor, or -1 when the connection was refused.
int ConnectLoopbackTcp(int port);
// A value of /proc/<pid>/status in kB ("VmRSS:", "VmHWM:"); pid "self" for
// this process. 0 when the process or the key is not there.
long ProcStatusKb(const std::string& pid, const std::string& key);
std::string StageDir();   // build/stage/
std::string SourceDir();  // the repository root

// A loopback TCP socket bound to a port the system chose; listening or not
// (a bound socket that does not listen refuses every connection, and no one
// else can take its port meanwhile).
class TLoopbackPort {
 public:
  explicit TLoopbackPort(bool listening, int backlog = 4);
  ~TLoopbackPort();
  TLoopbackPort(const TLoopbackPort&) = delete;
  TLoopbackPort& operator=(const TLoopbackPort&) = delete;
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A tmpfs of the given size ("64k") mounted on an existing folder for the
// object's life (root only): a disk a test can fill or make read-only.
class TTmpfsMount {
 public:
  TTmpfsMount(const std::string& folder, const std::string& size);
  ~TTmpfsMount();
  TTmpfsMount(const TTmpfsMount&) = delete;
  TTmpfsMount& operator=(const TTmpfsMount&) = delete;
  // False when mounting is not permitted here.
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace lumora::test
