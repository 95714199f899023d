#pragma once
// The service log: one file per day in a folder per month under Log/ beside
// the executable ("Log/Novembro-2025/LumoraSiTefService 26-11-2025.log"),
// lines "[dd/mm/yyyy hh:mm:ss] text" in Windows-1252 with CR LF.
// Write never throws. Thread-safe: writers inside the process are serialised,
// so concurrent calls lose no line; each call opens, appends and closes.
#include <string>

namespace lumora {

class ServiceLog {
 public:
  // base_dir: the folder that holds Log/ (the executable's folder).
  ServiceLog(std::string base_dir, std::string service_name);

  // Appends one line for the current local time; 1 on success, 0 on failure.
  int Write(const std::string& text) const;

  // "Novembro-2025" for a date in November 2025.
  static std::string MonthFolderName(double now);
  std::string FilePathFor(double now) const;

 private:
  std::string base_dir_;
  std::string service_name_;
};

}  // namespace lumora
