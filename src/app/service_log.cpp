/*
 * Writes the service log, one timestamped line per call, into a per-day file whose path comes from
 * the local clock, and limits only the lines that Write finds marked as sessionless. Write, Tick
 * and Flush each take mu_ and reset the day's counters when the path changes. Each then lets
 * FlushSummary emit the pending counts before anything else is written. Limited lines go through
 * WriteSessionless, which appends them while the interval quota and RoomFor allow, or else counts
 * them by kind in omitted_.
 */
#include "app/service_log.h"

#include <sys/statvfs.h>

#include <mutex>

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace lumora {
namespace {
// Several ServiceLog objects may name the same file (the service's and a
// test's); the append itself is serialised across them.
std::mutex g_log_mutex;

// Returns nullopt when statvfs fails, and RoomFor then lets the line through; f_bavail counts the
// blocks an unprivileged process may use, in units of f_frsize.
std::optional<uint64_t> StatFreeSpace(const std::string& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// What a summary counts a limited line under: its text up to the first
// colon, which is the service's own words ("Conexão recusada (403)").
std::string KindOf(const std::string& text) {
  // Without a colon the whole text is the kind, since find gives npos and substr then takes
  // everything.
  std::string kind = text.substr(0, text.find(':'));
  if (kind.size() > 60) kind.resize(60);
  return kind;
}

// At most max bytes of a UTF-8 text, not splitting a character.
std::string CutUtf8(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  // Steps back over continuation bytes (10xxxxxx) so the cut lands on the first byte of a
  // character, which is then left out whole.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "... (linha cortada: " + std::to_string(text.size()) + " bytes)";
}

}  // namespace

ServiceLog::ServiceLog(std::string base_dir, std::string service_name)
    : base_dir_(IncludeTrailingPathDelimiter(base_dir)),
      service_name_(std::move(service_name)),
      free_space_(StatFreeSpace) {}

void ServiceLog::SetLimits(const TServiceLogLimits& limits) {
  TMutexLock lock(mu_);
  limits_ = limits;
}

void ServiceLog::SetFreeSpaceFn(TFreeSpaceFn fn) {
  TMutexLock lock(mu_);
  free_space_ = fn ? std::move(fn) : TFreeSpaceFn(StatFreeSpace);
}

std::string ServiceLog::MonthFolderName(double now) {
  std::string name = FormatDateTime("mmmmm-yyyy", now);
  // Only a lowercase ASCII first letter is raised by 32, e.g. 'n' to 'N', so the folder name
  // starts with a capital.
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
  return name;
}

std::string ServiceLog::FilePathFor(double now) const {
  return base_dir_ + "Log/" + MonthFolderName(now) + "/" + service_name_ + " " + FormatDateTime("dd-mm-yyyy", now) +
         ".log";
}

int ServiceLog::Write(const std::string& text) {
  try {
    const double now = Clock::Get().Now();
    const int64_t mono = Clock::Get().MonotonicMs();
    const std::string path = FilePathFor(now);
    std::string body = text;
    const bool sessionless = TakeSessionlessMark(body);
    TMutexLock lock(mu_);
    // A new path means a new day's file, so the daily byte cap and its note start over before
    // anything is counted against it.
    if (path != day_path_) StartDay(path);
    // Runs before the new line so that a finished interval's summary comes first and the line
    // falls into the fresh interval.
    FlushSummary(path, now, mono, false);
    if (sessionless) return WriteSessionless(path, now, body);
    return Append(path, now, body) ? 1 : 0;
  } catch (...) {
    // Any exception from the clock, the formatting or the file code becomes 0, so Write never
    // throws.
    return 0;
  }
}

void ServiceLog::Tick() {
  try {
    const double now = Clock::Get().Now();
    const std::string path = FilePathFor(now);
    TMutexLock lock(mu_);
    if (path != day_path_) StartDay(path);
    FlushSummary(path, now, Clock::Get().MonotonicMs(), false);
  } catch (...) {
  }
}

void ServiceLog::Flush() {
  try {
    const double now = Clock::Get().Now();
    const std::string path = FilePathFor(now);
    TMutexLock lock(mu_);
    if (path != day_path_) StartDay(path);
    FlushSummary(path, now, Clock::Get().MonotonicMs(), true);
  } catch (...) {
  }
}

void ServiceLog::StartDay(const std::string& path) {
  day_path_ = path;
  day_bytes_ = 0;
  // low_space_logged_ is left as it is, because the floor concerns the disk and not the file.
  cap_logged_ = false;
}

bool ServiceLog::Append(const std::string& path, double now, const std::string& text) {
  std::string line;
  // Blank or whitespace-only text is written as an empty line, without the timestamp.
  if (Trim(text).empty())
    line = "\r\n";
  else
    line = "[" + FormatDateTime("dd/mm/yyyy hh:nn:ss", now) + "] " + Utf8ToAnsi(CutUtf8(text, kMaxLineBytes)) + "\r\n";
  // Held across folder creation and append so that writers sharing the file, even through other
  // ServiceLog objects, never interleave.
  std::lock_guard<std::mutex> file_lock(g_log_mutex);
  if (!ForceDirectories(ExtractFilePath(path))) return false;
  return AppendToFile(path, line);
}

bool ServiceLog::RoomFor(const std::string& path, double now, size_t bytes) {
  // The note about the cap is appended directly and is not added to day_bytes_; cap_logged_ limits
  // it to one note per day file.
  if (day_bytes_ + bytes > limits_.dailySessionlessBytes) {
    if (!cap_logged_) {
      cap_logged_ = true;
      Append(path, now,
             "Limite diário das linhas de conexões sem sessão atingido (log_connection_mib_per_day = " +
                 std::to_string(limits_.dailySessionlessBytes >> 20) + "): até o fim do dia elas só são contadas.");
    }
    return false;
  }
  const std::optional<uint64_t> free_bytes = free_space_(ExtractFilePath(path));
  // An unknown free space (nullopt) does not stop the line.
  if (free_bytes && *free_bytes < limits_.minFreeBytes) {
    if (!low_space_logged_) {
      low_space_logged_ = true;
      Append(path, now,
             "Pouco espaço em disco (" + std::to_string(*free_bytes >> 20) + " MiB livres, log_min_free_mib = " +
                 std::to_string(limits_.minFreeBytes >> 20) +
                 "): as linhas de conexões sem sessão só são contadas, o espaço fica para o diário e a biblioteca TEF.");
    }
    return false;
  }
  // Space is back, so a later shortage writes its note again.
  low_space_logged_ = false;
  return true;
}

int ServiceLog::WriteSessionless(const std::string& path, double now, const std::string& text) {
  const int64_t mono = Clock::Get().MonotonicMs();
  // While counts are pending, only FlushSummary restarts the interval, so a summary and its counts
  // stay in one interval.
  if (omitted_total_ == 0 && mono - interval_start_ms_ >= limits_.intervalMs) {
    interval_start_ms_ = mono;
    interval_lines_ = 0;
  }
  // The line's size as it will be written: date, text and CR LF.
  const size_t bytes = 24 + std::min(text.size(), kMaxLineBytes);
  if (interval_lines_ < limits_.linesPerInterval && RoomFor(path, now, bytes)) {
    // A failed append returns 0, and the line is counted neither as written nor as omitted.
    if (!Append(path, now, text)) return 0;
    ++interval_lines_;
    day_bytes_ += bytes;
    return 1;
  }
  std::string kind = KindOf(text);
  // Once kMaxSummaryKinds kinds exist, each new kind is counted under "outras", while existing
  // kinds keep their own counts.
  if (omitted_.find(kind) == omitted_.end() && omitted_.size() >= kMaxSummaryKinds) kind = "outras";
  ++omitted_[kind];
  ++dropped_total_;
  // The first count of a pending batch records its time for the summary's "desde".
  if (omitted_total_++ == 0) omitted_since_ = FormatDateTime("dd/mm/yyyy hh:nn:ss", now);
  return 1;
}

void ServiceLog::FlushSummary(const std::string& path, double now, int64_t mono_ms, bool force) {
  if (omitted_total_ == 0) return;
  // Flush passes force and writes at once; Tick and Write wait for the interval to end.
  if (!force && mono_ms - interval_start_ms_ < limits_.intervalMs) return;
  std::string summary = "Conexões sem sessão: " + std::to_string(omitted_total_) +
                        " linhas não gravadas desde " + omitted_since_ + " (";
  bool first = true;
  for (const auto& [kind, count] : omitted_) {
    summary += (first ? "" : "; ") + kind + ": " + std::to_string(count);
    first = false;
  }
  summary += ").";
  // The summary is a limited line too: past the cap or below the floor the
  // counts go on adding up until it can be written.
  const size_t bytes = 24 + summary.size();
  // The interval restarts even when the summary cannot be written, so the next lines get a fresh
  // quota while the counts keep growing.
  interval_start_ms_ = mono_ms;
  interval_lines_ = 0;
  // Counts are cleared only after the summary is actually appended.
  if (!RoomFor(path, now, bytes) || !Append(path, now, summary)) return;
  day_bytes_ += bytes;
  omitted_.clear();
  omitted_total_ = 0;
  omitted_since_.clear();
}

}  // namespace lumora
