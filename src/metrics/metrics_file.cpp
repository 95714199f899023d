/*
 * Writes the rendered metrics to a file through a temporary file and a rename, and runs a thread
 * that rewrites it on a timer and soon after each change. Start makes the folder, takes Changes()
 * as the baseline, writes once and starts Run. Run waits up to the interval and, when the counter
 * moved, waits a further settle period before writing, so that changes arriving close together end
 * up in one write. WriteNow samples, renders and writes, counts successes and logs only a switch
 * between working and failing.
 */
#include "metrics/metrics_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lumora {

namespace {

// After an operation ends, what else it changed (the journal's final line,
// the slot's release) lands before the file is written.
constexpr int kSettleMs = 100;

// The trailing slash is kept so a name can be appended: "/var/m/x.prom" gives "/var/m/", and
// "x.prom" gives "./".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace

bool WriteMetricsFile(const std::string& path, const std::string& text) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Not "*.prom": the collector never reads a half-written file.
  const std::string temp = FolderOf(path) + "." + name + "." + std::to_string(::getpid()) + ".tmp";
  // O_TRUNC drops what a failed earlier write under the same pid left behind; O_NOFOLLOW makes the
  // open fail when the temporary name is a symbolic link.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0644) == 0;  // the unit's umask would keep the node exporter out
  // Partial writes go on from where they stopped; EINTR retries, and an error or a zero-byte write
  // ends the loop as a failure.
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // Close runs even after a failed write so the descriptor is released, and a failed close also
  // fails the write.
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

TMetricsFileWriter::TMetricsFileWriter(TServiceMetrics& metrics, std::string path, int interval_ms, TSampler sampler,
                                       TLog log)
    : metrics_(metrics),
      path_(std::move(path)),
      interval_ms_(interval_ms),
      sampler_(std::move(sampler)),
      log_(std::move(log)) {}

TMetricsFileWriter::~TMetricsFileWriter() { Stop(); }

void TMetricsFileWriter::Start() {
  const std::string folder = FolderOf(path_);
  struct stat st {};
  // Only one level is made, and only when stat fails and mkdir succeeds; chmod then sets 0755
  // whatever the umask.
  if (::stat(folder.c_str(), &st) != 0 && ::mkdir(folder.c_str(), 0755) == 0) ::chmod(folder.c_str(), 0755);
  stop_ = false;
  // Taken before the first write: a change from here on is written again.
  const uint64_t seen = metrics_.Changes();
  WriteNow();
  thread_ = std::thread([this, seen] { Run(seen); });
}

void TMetricsFileWriter::Stop() {
  stop_ = true;
  // Without the wake, Run would sit in WaitForChange until its interval ran out.
  metrics_.Wake();
  if (thread_.joinable()) thread_.join();
}

void TMetricsFileWriter::WriteNow() {
  bool ok = false;
  try {
    ok = WriteMetricsFile(path_, metrics_.Render(sampler_()));
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok) writes_.fetch_add(1);
  // Logs only on a switch: a second failure in a row, or a second success, returns here.
  if (ok == !failing_) return;
  failing_ = !ok;
  if (!log_) return;
  if (failing_)
    log_("Métricas: não foi possível gravar " + path_ + " (" + std::strerror(errno) + ").");
  else
    log_("Métricas: " + path_ + " gravado novamente.");
}

void TMetricsFileWriter::Run(uint64_t seen) {
  while (!stop_) {
    metrics_.WaitForChange(seen, interval_ms_, stop_);
    if (stop_) break;
    const uint64_t now = metrics_.Changes();
    if (now != seen) {
      seen = now;
      // Each change seen here restarts the settle wait, so it covers the operation's follow-up
      // writes before the file is rendered.
      metrics_.WaitForChange(seen, kSettleMs, stop_);
      seen = metrics_.Changes();
      if (stop_) break;
    }
    WriteNow();
  }
}

}  // namespace lumora
