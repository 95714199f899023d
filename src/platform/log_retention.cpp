/*
 * Finds dated daily log files inside the month folders of the log folder and removes those older
 * than the retention. It then removes month folders whose whole month is past the retention and
 * that are left empty. SweepOldLogs does one pass for a given time. TLogRetention::Tick runs it at
 * most once per day of the project's clock, and logs only when something was removed or failed.
 */
#include "platform/log_retention.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/clock.h"
#include "platform/strings.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

std::optional<int> Number(const std::string& s) {
  // Digits only, so a sign, a blank or an empty text is refused before std::stoi; callers pass at
  // most four characters.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stoi(s);
}

// The day of a daily file: "... dd-mm-yyyy.log".
std::optional<int> DayOfFile(const std::string& name) {
  const std::string ext = ".log";
  // Ten date characters must come before the extension: "a 05-11-2025.log" gives the date
  // "05-11-2025".
  if (name.size() < 10 + ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
    return std::nullopt;
  const std::string date = name.substr(name.size() - ext.size() - 10, 10);
  if (date[2] != '-' || date[5] != '-') return std::nullopt;
  auto d = Number(date.substr(0, 2)), m = Number(date.substr(3, 2)), y = Number(date.substr(6, 4));
  if (!d || !m || !y) return std::nullopt;
  TDateTime value;
  // Impossible dates such as 31-02-2025 are refused here, so such a file counts as undated and is
  // kept.
  if (!TryEncodeDateTime(DateParts{*y, *m, *d}, value)) return std::nullopt;
  return static_cast<int>(value);
}

// The last day of the month of a month folder: "mm-yyyy" (TEF log) or the
// month's full name and the year (service log, "Novembro-2025").
std::optional<int> LastDayOfFolder(const std::string& name) {
  const size_t dash = name.rfind('-');
  if (dash == std::string::npos || name.size() - dash != 5) return std::nullopt;
  auto year = Number(name.substr(dash + 1));
  if (!year || *year < 1900) return std::nullopt;
  const std::string month_text = name.substr(0, dash);
  int month = 0;
  // Two digits give the month number. Anything else, including a one-digit "1-2025", is looked up
  // by long month name and stays 0 when no name matches.
  if (auto n = Number(month_text); n && month_text.size() == 2) {
    month = *n;
  } else {
    for (int m = 1; m <= 12; ++m)
      if (SameText(month_text, LongMonthName(m))) month = m;
  }
  if (month < 1 || month > 12) return std::nullopt;
  // For example, "11-2025" gives EncodeDate(2025, 11, 30).
  return static_cast<int>(EncodeDate(*year, month, DaysInMonth(*year, month)));
}

}  // namespace

TLogSweepResult SweepOldLogs(const std::string& log_dir, int retention_days, TDateTime now,
                             const std::vector<std::string>& keep) {
  TLogSweepResult r;
  if (retention_days <= 0) return r;
  // A file of day D is retention_days old on day D + retention_days and kept
  // through that day.
  const int oldest_kept = static_cast<int>(std::floor(now)) - retention_days;
  std::error_code ec;
  // Errors go to ec, so a missing or unreadable log folder gives an empty loop instead of an
  // exception.
  for (const auto& folder : fs::directory_iterator(log_dir, ec)) {
    std::error_code fec;
    // is_directory follows links, so links to folders have to be excluded separately.
    if (!folder.is_directory(fec) || folder.is_symlink(fec)) continue;
    const auto last_day = LastDayOfFolder(folder.path().filename().string());
    if (!last_day) continue;
    for (const auto& file : fs::directory_iterator(folder.path(), fec)) {
      std::error_code xec;
      if (!file.is_regular_file(xec)) continue;
      const auto day = DayOfFile(file.path().filename().string());
      // With a retention of 30 and today at day 45000, oldest_kept is 44970: a file of day 44970
      // stays and one of day 44969 is removed.
      if (!day || *day >= oldest_kept) continue;
      const fs::path normal = file.path().lexically_normal();
      // Paths are compared after lexical normalisation only; links and relative paths are not
      // resolved.
      if (std::any_of(keep.begin(), keep.end(), [&](const std::string& k) { return fs::path(k).lexically_normal() == normal; }))
        continue;
      if (fs::remove(file.path(), xec)) ++r.files;
      else ++r.failed;
    }
    // This runs after the file loop, so a folder emptied in this pass is removed in the same pass.
    if (*last_day < oldest_kept && fs::is_empty(folder.path(), fec) && !fec) {
      if (fs::remove(folder.path(), fec)) ++r.folders;
      else ++r.failed;
    }
  }
  return r;
}

TLogRetention::TLogRetention(std::string log_dir, std::function<int()> days,
                             std::function<void(const std::string&)> log, std::vector<std::string> keep)
    : log_dir_(std::move(log_dir)), days_(std::move(days)), log_(std::move(log)), keep_(std::move(keep)) {}

void TLogRetention::Tick() {
  const TDateTime now = Clock::Get().Now();
  const int today = static_cast<int>(std::floor(now));
  // last_day_ starts at -1, so the first call sweeps. The day is marked before the setting is
  // read, so a change made later that day waits until the next day.
  if (today == last_day_) return;
  last_day_ = today;
  // A missing callback counts as 0.
  const int days = std::min(days_ ? days_() : 0, kMaxDays);
  if (days <= 0) return;
  const TLogSweepResult r = SweepOldLogs(log_dir_, days, now, keep_);
  if (r.files == 0 && r.folders == 0 && r.failed == 0) return;
  std::string line = "Limpeza de logs com mais de " + std::to_string(days) + " dias: " + std::to_string(r.files) +
                     " arquivo(s) e " + std::to_string(r.folders) + " pasta(s) removidos";
  if (r.failed > 0) line += ", " + std::to_string(r.failed) + " não removido(s)";
  if (log_) log_(line + ".");
}

}  // namespace lumora
