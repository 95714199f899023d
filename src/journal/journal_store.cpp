/*
 * Implements the file store of the journal on POSIX calls. ReadLines streams the file through a
 * line splitter that reports each line's text, kind and start offset. Append writes one line with
 * O_APPEND, flushes it with fdatasync, and on failure truncates the file back to the size it had
 * before the write. ReadAt preads a span whose place the caller already knows. Replace writes a
 * temporary file, renames it over the journal and flushes the folder. A process-wide fault hook,
 * guarded by its own mutex, lets tests make appends write only a prefix and then fail.
 */
#include "journal/journal_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/paths.h"

namespace lumora {

namespace {

// write may take fewer bytes than asked, so it loops until all are written; EINTR is retried, and
// a zero return counts as failure so the loop cannot spin.
bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A rename is durable only once its folder is flushed.
void SyncFolder(const std::string& folder) {
  // If the folder cannot be opened, nothing is reported: the rename has already happened, and only
  // its flush is skipped.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::mutex gFaultLock;
TFileJournalStore::TAppendFault gFault;  // guarded by gFaultLock

// nullopt means no hook is set and the append runs normally; the hook is called under gFaultLock,
// so SetAppendFault cannot swap it mid-call.
std::optional<size_t> AskFault(const std::string& line) {
  std::lock_guard<std::mutex> lock(gFaultLock);
  if (!gFault) return std::nullopt;
  return gFault(line);
}

// Gathers lines from pieces of text: at most max_line bytes of one line are
// held; the rest of a longer line is skipped.
class TLineSplitter {
 public:
  // each_ is held by reference, so the callback must outlive the splitter; both callers keep it
  // alive for the whole run.
  TLineSplitter(size_t max_line, const TJournalStore::TEachLine& each) : max_(max_line), each_(each) {}
  void Feed(std::string_view piece) {
    while (!piece.empty()) {
      const size_t nl = piece.find('\n');
      const std::string_view part = piece.substr(0, nl);
      // read_ counts every byte consumed, newline included. For the piece "ab\ncd": "ab" is given
      // Whole at offset 0 and start_ becomes 3; then "cd" has no newline, read_ reaches 5, and
      // only Finish reports it, Torn at 3.
      read_ += nl == std::string_view::npos ? part.size() : nl + 1;
      // Once held text plus this part would pass max_, the line is dropped and its buffer freed,
      // but read_ still advances so later offsets stay right. With max 4, "abc" followed by "de\n"
      // gives one TooLong line with no text.
      if (!too_long_ && line_.size() + part.size() > max_) {
        too_long_ = true;
        line_.clear();
        line_.shrink_to_fit();
      }
      if (!too_long_) line_.append(part);
      if (nl == std::string_view::npos) return;
      End(TJournalLine::Whole);
      piece.remove_prefix(nl + 1);
    }
  }
  void Finish() {
    // A last line without '\n' is reported; End turns its kind into TooLong if it overflowed.
    // Content ending in '\n' reports nothing more here.
    if (too_long_ || !line_.empty()) End(TJournalLine::Torn);
  }

 private:
  void End(TJournalLine kind) {
    each_(too_long_ ? std::string_view() : std::string_view(line_), too_long_ ? TJournalLine::TooLong : kind, start_);
    line_.clear();
    too_long_ = false;
    start_ = read_;
  }
  size_t max_;
  uint64_t read_ = 0;   // bytes fed so far
  uint64_t start_ = 0;  // where the line being gathered starts
  const TJournalStore::TEachLine& each_;
  std::string line_;
  bool too_long_ = false;
};

}  // namespace

void SplitJournalLines(std::string_view content, size_t max_line, const TJournalStore::TEachLine& each) {
  TLineSplitter splitter(max_line, each);
  splitter.Feed(content);
  splitter.Finish();
}

void TFileJournalStore::SetAppendFault(TAppendFault fault) {
  std::lock_guard<std::mutex> lock(gFaultLock);
  gFault = std::move(fault);
}

TFileJournalStore::TFileJournalStore(std::string path) : path_(std::move(path)) {}

bool TFileJournalStore::ReadLines(size_t max_line, const TEachLine& each) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is success with no lines: the journal does not exist yet.
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  // Anything but a regular file fails the read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  TLineSplitter splitter(max_line, each);
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    splitter.Feed(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  // Finish runs only after a full read, so a read error never reports a partial tail as a torn
  // line.
  if (ok) splitter.Finish();
  return ok;
}

bool TFileJournalStore::Append(const std::string& line) {
  ForceDirectories(ExtractFilePath(path_));
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // st_size, taken before writing, is the length that a failed append is cut back to.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  const std::optional<size_t> fault = AskFault(line);
  bool ok;
  if (fault) {
    // With a fault the prefix is written and the append always fails, which exercises the cut-back
    // path below.
    WriteAll(fd, line.data(), std::min(*fault, line.size()));
    ok = false;
  } else {
    ok = WriteAll(fd, line.data(), line.size()) && ::fdatasync(fd) == 0;
  }
  // What got written of a failed line is cut back off, so the next line
  // does not glue onto it. When even that fails, the journal rewrites the
  // file at its next write.
  if (!ok && ::ftruncate(fd, st.st_size) == 0) ::fdatasync(fd);
  // An error reported by close also fails the append.
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool TFileJournalStore::ReadAt(uint64_t offset, size_t length, std::string& out) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A short read (the file is shorter than offset plus length) returns false; out keeps whatever
  // was read.
  out.resize(length);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == length;
}

bool TFileJournalStore::Replace(const std::string& content) {
  const std::string folder = ExtractFilePath(path_);
  ForceDirectories(folder);
  // The temporary file sits in the same folder so rename replaces the journal in one step; O_TRUNC
  // discards any older leftover.
  const std::string temp = path_ + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content.data(), content.size()) && ::fdatasync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  // The rename happens only after the data is flushed, so the journal's name never points at
  // partial content.
  if (ok && ::rename(temp.c_str(), path_.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Errors from the folder flush are not reported; true means the rename is done.
  SyncFolder(folder);
  return true;
}

}  // namespace lumora
