#pragma once
// TFileVersionCache: the version note of the files "/version" reports,
// remembered per resolved path and read again only when the file changes.
// A file counts as unchanged while its identity (device and inode), size,
// modification time and status-change time stay the same; a file changed so
// recently that the file system's clock may not tell two writes apart is
// read every time. A replaced executable or library is therefore seen at the
// next request. A bare name is searched for once and the file found is taken
// while it exists: a request costs one stat of it. Owns its entries (a few
// paths at most); any thread.
#include <sys/stat.h>

#include <map>
#include <string>

#include "platform/mutex.h"

namespace lumora {

class TFileVersionCache {
 public:
  // As GetFileVersion (platform/file_version.h): the version text of the
  // file, resolved like a library, or kVersionNotFound.
  std::string Get(const std::string& fileName) LUMORA_EXCLUDES(mu_);
  // How many times a file was opened and read (for tests).
  size_t FileReads() LUMORA_EXCLUDES(mu_);

 private:
  struct TKey {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime, ctime;
    bool operator==(const TKey& o) const;
  };
  struct TEntry {
    TKey key;
    std::string version;
  };
  static constexpr size_t kMaxEntries = 16;

  TMutex mu_;
  std::map<std::string, TEntry> entries_ LUMORA_GUARDED_BY(mu_);
  // The search (name, executable's folder, library path) to the file found.
  std::map<std::string, std::string> resolved_ LUMORA_GUARDED_BY(mu_);
  size_t reads_ LUMORA_GUARDED_BY(mu_) = 0;
};

}  // namespace lumora
