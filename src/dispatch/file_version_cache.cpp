#include "dispatch/file_version_cache.h"

#include <cstdlib>
#include <ctime>
#include <optional>

#include "platform/file_version.h"
#include "platform/paths.h"

namespace lumora {
namespace {

// Timestamps come from the kernel's coarse clock: two writes within one tick
// (a few milliseconds) may carry the same times. A file modified this close
// to now, or ahead of it, is not trusted to be unchanged by its times.
constexpr int64_t kSettleNs = 100'000'000;

int64_t Ns(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

bool Settled(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Two writes within one tick move both times alike, so the modification
  // time alone tells; the status-change time stays part of the key.
  return Ns(now) - Ns(st.st_mtim) >= kSettleNs;
}

}  // namespace

bool TFileVersionCache::TKey::operator==(const TKey& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && Ns(mtime) == Ns(o.mtime) && Ns(ctime) == Ns(o.ctime);
}

std::string TFileVersionCache::Get(const std::string& fileName) {
  // The search for a bare name depends on the executable's folder and the
  // library path besides the name.
  const char* env = std::getenv("LD_LIBRARY_PATH");
  const std::string search = fileName + '\0' + ExeDir() + '\0' + (env ? env : "");
  std::string path;
  {
    TMutexLock lock(mu_);
    auto it = resolved_.find(search);
    if (it != resolved_.end()) path = it->second;
  }
  struct stat before {};
  // The file found last time is taken while it is there: one stat, no search.
  if (path.empty() || ::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
    path = ResolveVersionFile(fileName);
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
      TMutexLock lock(mu_);
      entries_.erase(path);
      resolved_.erase(search);
      return kVersionNotFound;
    }
    TMutexLock lock(mu_);
    if (resolved_.size() >= kMaxEntries) resolved_.clear();
    resolved_[search] = path;
  }
  const TKey key{before.st_dev, before.st_ino, before.st_size, before.st_mtim, before.st_ctim};
  {
    TMutexLock lock(mu_);
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.key == key) return it->second.version;
    ++reads_;
  }
  const std::optional<TFileVersion> v = ReadFileVersion(path);
  std::string version = v ? FormatVersion(*v) : std::string(kVersionNotFound);
  // Remembered only when the file did not change while it was read.
  struct stat after {};
  if (Settled(before) && ::stat(path.c_str(), &after) == 0 &&
      TKey{after.st_dev, after.st_ino, after.st_size, after.st_mtim, after.st_ctim} == key) {
    TMutexLock lock(mu_);
    if (entries_.size() >= kMaxEntries && !entries_.count(path)) entries_.clear();
    entries_[path] = {key, version};
  }
  return version;
}

size_t TFileVersionCache::FileReads() {
  TMutexLock lock(mu_);
  return reads_;
}

}  // namespace lumora
