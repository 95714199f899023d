#pragma once
// The stand-in library's own log, CliSiTefSim.log beside its settings file:
// one line per call and per command, "dd/mm/yyyy hh:nn:ss.zzz text", UTF-8,
// control characters escaped. Past 5 MB the file is renamed to .old and a new
// one starts. Failures are swallowed. Not thread-safe; used under the
// library's lock.
#include <string>

namespace lumora::sim {

class SimLog {
 public:
  void SetPath(std::string path) { path_ = std::move(path); }
  const std::string& path() const { return path_; }
  // `text` is UTF-8.
  void Line(const std::string& text) const;

  static constexpr long kMaxBytes = 5L * 1024 * 1024;

 private:
  std::string path_;
};

}  // namespace lumora::sim
