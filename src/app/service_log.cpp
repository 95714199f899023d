#include "app/service_log.h"

#include <mutex>

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace lumora {
namespace {
std::mutex g_log_mutex;

}  // namespace

ServiceLog::ServiceLog(std::string base_dir, std::string service_name)
    : base_dir_(IncludeTrailingPathDelimiter(base_dir)), service_name_(std::move(service_name)) {}

std::string ServiceLog::MonthFolderName(double now) {
  std::string name = FormatDateTime("mmmmm-yyyy", now);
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
    if (Trim(text).empty())
      line = "\r\n";
    else
      line = "[" + FormatDateTime("dd/mm/yyyy hh:nn:ss", now) + "] " + Utf8ToAnsi(text) + "\r\n";

    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (!ForceDirectories(ExtractFilePath(path))) return 0;
    return AppendToFile(path, line) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace lumora
