/*
 * Appends one timestamped, escaped line per call; an empty path turns logging off, and the folder
 * is recreated on every call.
 */
#include "sim_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/append_file.h"
#include "platform/paths.h"
#include "sim_text.h"

namespace lumora::sim {

void SimLog::Line(const std::string& text) const {
  if (path_.empty()) return;
  struct stat st;
  // Past the limit the file is renamed to .old, so the append below starts a new file.
  if (::stat(path_.c_str(), &st) == 0 && st.st_size > kMaxBytes) {
    std::rename(path_.c_str(), (path_ + ".old").c_str());
  }
  ForceDirectories(ExcludeTrailingPathDelimiter(ExtractFilePath(path_)));
  const std::string line = NowText("dd/mm/yyyy hh:nn:ss.zzz") + " " + Escape(text) + "\n";
  AppendToFile(path_, line);
}

}  // namespace lumora::sim
