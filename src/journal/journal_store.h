#pragma once
// TJournalStore: where the operation journal's lines live. The journal's
// rules (TOperationJournal) talk only to this seam, so they run in unit tests
// on memory; the service uses TFileJournalStore.
//
// TFileJournalStore owns one file. ReadLines streams it, one line at a time,
// never holding more than one line (a line past the cap is skipped unread).
// Append adds one whole line and returns only once it is on disk
// (fdatasync); a line that could not be written whole is cut back off the
// file, so a failed append leaves no torn line behind when the disk allows
// the cut. Replace writes the whole content to a temporary file beside it,
// flushes it, renames it over the journal and flushes the folder, so a crash
// leaves either the old or the new journal. ReadAt reads one line back
// where the journal knows it lies.
// Not thread-safe: the journal serialises its calls.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

enum class TJournalLine {
  Whole,    // ended by '\n'
  Torn,     // the last line, without its '\n' (a crash while writing it)
  TooLong,  // longer than the cap: its text is not given
};

class TJournalStore {
 public:
  // offset: where the line starts in the store.
  using TEachLine = std::function<void(std::string_view text, TJournalLine kind, uint64_t offset)>;
  virtual ~TJournalStore() = default;
  // Every line in order (none when there is no journal yet). False when it
  // exists but cannot be read.
  virtual bool ReadLines(size_t max_line, const TEachLine& each) = 0;
  // line ends with '\n'. False when it is not surely on disk.
  virtual bool Append(const std::string& line) = 0;
  virtual bool Replace(const std::string& content) = 0;
  // The length bytes at offset into out; false when they cannot all be read.
  virtual bool ReadAt(uint64_t offset, size_t length, std::string& out) = 0;
};

// The lines of content as ReadLines gives them (for stores held in memory).
void SplitJournalLines(std::string_view content, size_t max_line, const TJournalStore::TEachLine& each);

class TFileJournalStore : public TJournalStore {
 public:
  // path: the journal file; its folder is created when missing.
  explicit TFileJournalStore(std::string path);
  bool ReadLines(size_t max_line, const TEachLine& each) override;
  bool Append(const std::string& line) override;
  bool Replace(const std::string& content) override;
  bool ReadAt(uint64_t offset, size_t length, std::string& out) override;

  // Failure injection for tests of a failing disk: while set, each append
  // asks it; a value n makes that append write only its first n bytes (when
  // fewer than the line) and fail as a full disk would. Any thread.
  using TAppendFault = std::function<std::optional<size_t>(const std::string& line)>;
  static void SetAppendFault(TAppendFault fault);

 private:
  std::string path_;
};

}  // namespace lumora
