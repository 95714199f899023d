#include "sim_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/paths.h"
#include "sim_text.h"

namespace lumora::sim {

void SimLog::Line(const std::string& text) const {
  if (path_.empty()) return;
  struct stat st;
  if (::stat(path_.c_str(), &st) == 0 && st.st_size > kMaxBytes) {
    std::rename(path_.c_str(), (path_ + ".old").c_str());
  }
  ForceDirectories(ExcludeTrailingPathDelimiter(ExtractFilePath(path_)));
  const std::string line = NowText("dd/mm/yyyy hh:nn:ss.zzz") + " " + Escape(text) + "\n";
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace lumora::sim
