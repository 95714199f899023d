/*
 * Appends timestamped lines to one log file per day, under Log/<month>-<year>/ beneath the base
 * directory, and builds the path of the TEF log file. Write builds the path and the line outside
 * the lock. Under one process-wide mutex it then creates the folders, opens the file for
 * appending, writes and closes it, so lines from this process's threads do not interleave. Because
 * every call opens the file anew, a change of day moves to the next file without any stored state.
 */
#include "service/service_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace lumora {
namespace {
std::mutex g_log_mutex;

// Repeats partial writes until all bytes are out; a result of 0 or -1 stops with false.
bool AppendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

ServiceLog::ServiceLog(std::string base_dir, std::string service_name)
    : base_dir_(IncludeTrailingPathDelimiter(base_dir)), service_name_(std::move(service_name)) {}

std::string ServiceLog::MonthFolderName(double now) {
  std::string name = FormatDateTime("mmmmm-yyyy", now);
  // Uppercases the first letter when it is an ASCII lowercase letter, so month folders begin with
  // a capital.
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
  return name;
}

std::string ServiceLog::FilePathFor(double now) const {
  return base_dir_ + "Log/" + MonthFolderName(now) + "/" + service_name_ + " " + FormatDateTime("dd-mm-yyyy", now) +
         ".log";
}

int ServiceLog::Write(const std::string& text) const {
  try {
    const double now = Clock::Get().Now();
    const std::string path = FilePathFor(now);
    std::string line;
    // Blank or whitespace-only text writes a bare CRLF without a timestamp.
    if (Trim(text).empty())
      line = "\r\n";
    else
      line = "[" + FormatDateTime("dd/mm/yyyy hh:nn:ss", now) + "] " + Utf8ToAnsi(text) + "\r\n";

    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (!ForceDirectories(ExtractFilePath(path))) return 0;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    bool ok = AppendAll(fd, line);
    if (::close(fd) != 0) ok = false;
    // Returns 1 on success and 0 on any failure; the catch below means logging never throws to the
    // caller.
    return ok ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// Creates Log/ and a numeric mm-yyyy month folder (unlike Write's named month) and returns the
// day's TEF file path without creating the file; CreateDir's results are not checked.
std::string PrepareTefLogFile(const std::string& base_dir, double now) {
  std::string log_dir = IncludeTrailingPathDelimiter(base_dir) + "Log/";
  CreateDir(log_dir);
  std::string month_dir = log_dir + FormatDateTime("mm-yyyy", now) + "/";
  CreateDir(month_dir);
  return month_dir + "TEF-" + FormatDateTime("dd-mm-yyyy", now) + ".log";
}

}  // namespace lumora
