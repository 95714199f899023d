/*
 * Implements the shared test helpers: temporary folders, loopback sockets and ports, file reading
 * and writing, polling with a bound, /proc status values and tmpfs mounts. TLoopbackPort is the
 * common piece: FreeTcpPort takes the port of a short-lived non-listening instance, while the REST
 * test server keeps a listening one. The RAII types release what they hold in their destructors.
 */
#include "support/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/paths.h"

namespace lumora::test {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, which is why the writable buffer of tmpl is
  // passed. The stored path gets a trailing '/' so callers can append file names directly.
  std::string tmpl = lumora::TempDir() + "lumora-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

// The temporary socket closes at the end of this statement, so the returned port is unbound when
// the caller gets it.
int FreeTcpPort() { return TLoopbackPort(false).port(); }

int ConnectLoopbackTcp(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // On failure the socket is closed and -1 returned, so the caller owns a descriptor only when the
  // connection succeeded.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the deadline, so one that already holds returns at once without
  // sleeping. After that it is retried every 10 ms.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string StageDir() { return std::string(LUMORA_STAGE_DIR) + "/"; }
std::string SourceDir() { return std::string(LUMORA_SOURCE_DIR) + "/"; }

TLoopbackPort::TLoopbackPort(bool listening, int backlog) {
  // SOCK_CLOEXEC keeps child processes started with popen from inheriting the descriptor.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (listening) ::listen(fd_, backlog);
}

TLoopbackPort::~TLoopbackPort() { ::close(fd_); }

long ProcStatusKb(const std::string& pid, const std::string& key) {
  std::ifstream in("/proc/" + pid + "/status");
  std::string name;
  long kb = 0;
  // Lines look like "VmRSS:   1234 kB". The first token keeps its colon, so the key must include
  // ':'. The rest of each line is discarded. A missing file leaves kb at 0.
  while (in >> name) {
    if (name == key) in >> kb;
    std::string rest;
    std::getline(in, rest);
  }
  return kb;
}

TTmpfsMount::TTmpfsMount(const std::string& folder, const std::string& size) : folder_(folder) {
  // Mounting needs privilege. Where it fails, mounted_ stays false and the destructor does
  // nothing.
  mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

TTmpfsMount::~TTmpfsMount() {
  // MNT_DETACH unmounts even while files on it are still open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace lumora::test
