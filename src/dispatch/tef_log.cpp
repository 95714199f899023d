/*
 * Returns the day's TEF log path under base_dir/Log/mm-yyyy/, creating Log/ and then the month
 * folder.
 */
#include "dispatch/tef_log.h"

#include "platform/datetime.h"
#include "platform/paths.h"

namespace lumora {

std::string PrepareTefLogFile(const std::string& base_dir, double now) {
  std::string log_dir = IncludeTrailingPathDelimiter(base_dir) + "Log/";
  CreateDir(log_dir);
  std::string month_dir = log_dir + FormatDateTime("mm-yyyy", now) + "/";
  // The month folder is created after its parent, one level per call.
  CreateDir(month_dir);
  return month_dir + "TEF-" + FormatDateTime("dd-mm-yyyy", now) + ".log";
}

}  // namespace lumora
