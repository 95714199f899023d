/*
 * Implements the file store with POSIX calls: ReadAll loads the whole file under a size cap,
 * Append hands one line to the platform append helper with data sync, and Replace writes a
 * temporary file, flushes it and renames it over the journal before flushing the folder.
 */
#include "dispatch/journal_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/append_file.h"
#include "platform/paths.h"

namespace lumora {

namespace {

// Loops because write may store fewer bytes than asked; an interrupted call is retried, and a zero
// return counts as failure so the loop cannot spin.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A rename is durable only once its folder is flushed.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

TFileJournalStore::TFileJournalStore(std::string path) : path_(std::move(path)) {}

bool TFileJournalStore::ReadAll(std::string& content, size_t max_bytes) {
  content.clear();
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing file counts as empty content; any other open error fails.
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  // Size is checked before and during reading, so a file that grows past max_bytes meanwhile also
  // fails.
  bool ok = ::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) <= max_bytes;
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    content.append(buf, static_cast<size_t>(n));
    if (content.size() > max_bytes) ok = false;
  }
  ::close(fd);
  return ok;
}

bool TFileJournalStore::Append(const std::string& line) {
  ForceDirectories(ExtractFilePath(path_));
  return AppendToFile(path_, line, TFileLock::None, TFileSync::Data);
}

bool TFileJournalStore::Replace(const std::string& content) {
  const std::string folder = ExtractFilePath(path_);
  ForceDirectories(folder);
  const std::string temp = path_ + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Flushed before the rename so the journal name never points at unflushed data; a failed close
  // also fails.
  bool ok = WriteAll(fd, content) && ::fdatasync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path_.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // A failure to flush the folder is not reported.
  SyncFolder(folder);
  return true;
}

}  // namespace lumora
