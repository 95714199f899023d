#pragma once
// The retention of the daily logs under Log/: with a retention of N days
// (setting log_retention_days; 0 keeps everything), daily files
// ("... dd-mm-yyyy.log") of a day more than N days before today and month
// folders ("Novembro-2025", "11-2025") whose whole month lies that far back
// are removed, once a day. Today's files are never removed (N is at least 1),
// nor files whose names do not carry a date, nor a month folder that still
// holds anything else.
//
// TLogRetention is owned and ticked by the service thread; SweepOldLogs is a
// plain function of the folder and the time (tests call it directly).
#include <functional>
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace lumora {

struct TLogSweepResult {
  int files = 0;    // daily files removed
  int folders = 0;  // month folders removed
  int failed = 0;   // files or folders that could not be removed
};

// keep: full paths never removed (the TEF log the process still writes).
TLogSweepResult SweepOldLogs(const std::string& log_dir, int retention_days, TDateTime now,
                             const std::vector<std::string>& keep = {});

class TLogRetention {
 public:
  static constexpr int kMaxDays = 36500;
  // log_dir: the Log/ folder. days: reads the setting (once a day, before the
  // sweep). log: writes the line that tells what the sweep removed.
  TLogRetention(std::string log_dir, std::function<int()> days, std::function<void(const std::string&)> log,
                std::vector<std::string> keep = {});
  // Sweeps at the first call and then at the first call of each new day
  // (by the project's clock).
  void Tick();

 private:
  std::string log_dir_;
  std::function<int()> days_;
  std::function<void(const std::string&)> log_;
  std::vector<std::string> keep_;
  int last_day_ = -1;
};

}  // namespace lumora
