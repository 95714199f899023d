#include "platform/process_limits.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace lumora {

namespace {

// The soft and hard descriptor limits: getrlimit, or /proc/self/limits where
// a seccomp filter refuses the call (glibc's getrlimit is prlimit64).
bool ReadOpenFilesLimit(rlim_t& soft, rlim_t& hard) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0) {
    soft = r.rlim_cur;
    hard = r.rlim_max;
    return true;
  }
  std::ifstream in("/proc/self/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    std::string s, h;
    fields >> s >> h;
    soft = s == "unlimited" ? RLIM_INFINITY : std::stoull(s);
    hard = h == "unlimited" ? RLIM_INFINITY : std::stoull(h);
    return true;
  }
  return false;
}

uint64_t CountEntries(const char* dir) {
  uint64_t n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// One number from a file of the cgroup file system; false for "max" or when
// it cannot be read.
bool ReadCgroupNumber(const std::string& path, uint64_t& value) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text == "max") return false;
  try {
    value = std::stoull(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Tasks the process's cgroup (v2) may still start; UINT64_MAX when unbounded
// or unreadable.
uint64_t CgroupTasksLeft() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("0::", 0) != 0) continue;
    const std::string dir = "/sys/fs/cgroup" + line.substr(3);
    uint64_t max = 0, current = 0;
    if (!ReadCgroupNumber(dir + "/pids.max", max)) return UINT64_MAX;
    if (!ReadCgroupNumber(dir + "/pids.current", current)) current = 0;
    return max > current ? max - current : 0;
  }
  return UINT64_MAX;
}

}  // namespace

void RaiseOpenFiles() {
  rlim_t soft = 0, hard = 0;
  if (!ReadOpenFilesLimit(soft, hard) || soft >= hard) return;
  // More than a million descriptors is more than any cap needs.
  const rlim_t want = std::min<rlim_t>(hard, rlim_t{1} << 20);
  if (want <= soft) return;
  rlimit r{want, hard};
  (void)::setrlimit(RLIMIT_NOFILE, &r);
}

TProcessLimits ReadProcessLimits() {
  TProcessLimits l;
  rlim_t soft = 0, hard = 0;
  if (ReadOpenFilesLimit(soft, hard)) l.open_files = soft == RLIM_INFINITY ? UINT64_MAX : soft;
  l.open_now = CountEntries("/proc/self/fd");
  const uint64_t threads_now = CountEntries("/proc/self/task");
  // RLIMIT_NPROC counts every task of the user and binds no one with root's
  // privileges; the process's own threads are the part it knows of.
  rlimit r{};
  if (::geteuid() != 0 && ::getrlimit(RLIMIT_NPROC, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
    l.tasks_left = r.rlim_cur > threads_now ? r.rlim_cur - threads_now : 0;
  l.tasks_left = std::min(l.tasks_left, CgroupTasksLeft());
  return l;
}

TConnectionCaps FitConnectionCaps(const TProcessLimits& limits, TConnectionCaps configured) {
  uint64_t fit = configured.max_connections;
  if (limits.open_files > 0 && limits.open_files != UINT64_MAX) {
    const uint64_t used = limits.open_now + kReservedDescriptors;
    fit = std::min<uint64_t>(fit, limits.open_files > used ? limits.open_files - used : 0);
  }
  if (limits.tasks_left != UINT64_MAX) {
    const uint64_t room = limits.tasks_left > kReservedTasks ? limits.tasks_left - kReservedTasks : 0;
    fit = std::min<uint64_t>(fit, room / kThreadsPerConnection);
  }
  TConnectionCaps caps;
  caps.max_connections = static_cast<size_t>(std::max<uint64_t>(fit, 1));
  caps.max_connections_without_session = std::min(configured.max_connections_without_session, caps.max_connections);
  caps.max_connections_without_session = std::max<size_t>(caps.max_connections_without_session, 1);
  return caps;
}

}  // namespace lumora
