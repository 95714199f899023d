#pragma once
// The service log: one file per day in a folder per month under Log/ beside
// the executable ("Log/Novembro-2025/LumoraSiTefService 26-11-2025.log"),
// lines "[dd/mm/yyyy hh:mm:ss] text" in Windows-1252 with CR LF.
// Write never throws. Thread-safe: writers inside the process are serialised,
// so concurrent calls lose no line; each call opens, appends and closes.
//
// Bound: a connection that holds no session costs nothing to open, so the
// lines such connections cause (marked with SessionlessLogLine by the
// transport and the session start) are the ones a client can multiply.
// Only they are limited: per interval the first few are written and the
// rest counted, and the counts go out as one summary line when the interval
// is over; they count against a daily byte cap per log file; below a floor
// of free space on the log's disk they stop, so that the journal and the
// TEF library keep the room they need. Every other line (operations,
// errors, start and stop) is always written. Any line is cut at
// kMaxLineBytes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/mutex.h"

namespace lumora {

struct TServiceLogLimits {
  uint64_t dailySessionlessBytes = uint64_t{16} << 20;  // log_connection_mib_per_day
  uint64_t minFreeBytes = uint64_t{256} << 20;          // log_min_free_mib
  int64_t intervalMs = 60000;                           // one summary per interval
  size_t linesPerInterval = 20;                         // written in full before counting
};

class ServiceLog {
 public:
  static constexpr size_t kMaxLineBytes = 64u << 10;
  // Kinds of limited lines a summary counts apart; more go under "outras".
  static constexpr size_t kMaxSummaryKinds = 16;

  // Free bytes on the disk that holds folder; nullopt when unknown (tests
  // give their own).
  using TFreeSpaceFn = std::function<std::optional<uint64_t>(const std::string& folder)>;

  // base_dir: the folder that holds Log/ (the executable's folder).
  ServiceLog(std::string base_dir, std::string service_name);

  // Appends one line for the current local time; 1 on success (or when a
  // limited line was counted instead), 0 on failure.
  int Write(const std::string& text);
  // Writes the summary of an interval that is over (the service's timer).
  void Tick();
  // Writes the summary of what was counted so far (at stop).
  void Flush();
  void SetLimits(const TServiceLogLimits& limits);
  void SetFreeSpaceFn(TFreeSpaceFn fn);

  // Limited lines counted instead of written, since the log was made. Any thread.
  uint64_t DroppedLines() const { return dropped_total_.load(); }

  // "Novembro-2025" for a date in November 2025.
  static std::string MonthFolderName(double now);
  std::string FilePathFor(double now) const;

 private:
  bool Append(const std::string& path, double now, const std::string& text) LUMORA_REQUIRES(mu_);
  // A limited line: written, or only counted.
  int WriteSessionless(const std::string& path, double now, const std::string& text) LUMORA_REQUIRES(mu_);
  // The summary of an interval that is over, when it counted lines.
  void FlushSummary(const std::string& path, double now, int64_t mono_ms, bool force) LUMORA_REQUIRES(mu_);
  // Room for a limited line of this many bytes in today's file and on disk.
  bool RoomFor(const std::string& path, double now, size_t bytes) LUMORA_REQUIRES(mu_);
  void StartDay(const std::string& path) LUMORA_REQUIRES(mu_);

  const std::string base_dir_;
  const std::string service_name_;
  TMutex mu_;
  TServiceLogLimits limits_ LUMORA_GUARDED_BY(mu_);
  TFreeSpaceFn free_space_ LUMORA_GUARDED_BY(mu_);
  std::string day_path_ LUMORA_GUARDED_BY(mu_);           // the file the counts below belong to
  uint64_t day_bytes_ LUMORA_GUARDED_BY(mu_) = 0;         // limited bytes written to it
  bool cap_logged_ LUMORA_GUARDED_BY(mu_) = false;        // the cap's line is in it
  bool low_space_logged_ LUMORA_GUARDED_BY(mu_) = false;  // the floor's line since space was short
  int64_t interval_start_ms_ LUMORA_GUARDED_BY(mu_) = 0;
  size_t interval_lines_ LUMORA_GUARDED_BY(mu_) = 0;  // written in full in this interval
  std::map<std::string, uint64_t> omitted_ LUMORA_GUARDED_BY(mu_);  // kind -> lines counted only
  uint64_t omitted_total_ LUMORA_GUARDED_BY(mu_) = 0;
  std::string omitted_since_ LUMORA_GUARDED_BY(mu_);  // time of the first line counted
  std::atomic<uint64_t> dropped_total_{0};            // every line counted only, never reset
};

}  // namespace lumora
