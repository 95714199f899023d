#pragma once
// TJournalStore: where the operation journal's lines live. The journal's
// rules (TOperationJournal) talk only to this seam, so they run in unit tests
// on memory; the service uses TFileJournalStore.
//
// TFileJournalStore owns one file. Append adds one whole line and returns
// only once it is on disk (fdatasync); Replace writes the whole content to a
// temporary file beside it, flushes it, renames it over the journal and
// flushes the folder, so a crash leaves either the old or the new journal.
// Not thread-safe: the journal serialises its calls.
#include <cstddef>
#include <string>

namespace lumora {

class TJournalStore {
 public:
  virtual ~TJournalStore() = default;
  // The whole content; empty when there is none yet. False when it exists
  // but cannot be read, or is larger than max_bytes.
  virtual bool ReadAll(std::string& content, size_t max_bytes) = 0;
  // line ends with '\n'. False when it is not surely on disk.
  virtual bool Append(const std::string& line) = 0;
  virtual bool Replace(const std::string& content) = 0;
};

class TFileJournalStore : public TJournalStore {
 public:
  // path: the journal file; its folder is created when missing.
  explicit TFileJournalStore(std::string path);
  bool ReadAll(std::string& content, size_t max_bytes) override;
  bool Append(const std::string& line) override;
  bool Replace(const std::string& content) override;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace lumora
