/*
 * Appends data in one open-write-close cycle, optionally under an exclusive flock and with
 * fdatasync before close, and reports the errno of the first call that failed.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace lumora {

bool AppendToFile(const std::string& path, const std::string& data, TFileLock lock, TFileSync sync) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (lock == TFileLock::Exclusive) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  bool ok = true;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes no bytes would repeat forever, so it counts as a failure and gets EIO,
      // leaving the caller an errno to read.
      if (n == 0) errno = EIO;
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (ok && sync == TFileSync::Data && ::fdatasync(fd) != 0) ok = false;
  const int saved = errno;
  if (::close(fd) != 0 && ok) return false;
  errno = saved;
  return ok;
}

}  // namespace lumora
