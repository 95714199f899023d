#pragma once
// The stand-in library's journal: every transaction it approved, with its
// NSUs, amount, state and receipts, kept in one file of the control folder so
// that pending transactions, cancellations and reprints survive restarts.
// Every operation reads the file again and writes it back atomically, so a
// control folder moved aside by the service is noticed at once. Not
// thread-safe; the library calls it under its own lock.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::sim {

// The journal could not be written.
class JournalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct JournalEntry {
  std::string state;         // "pending", "confirmed" or "undone"
  bool cancelled = false;    // a confirmed cancellation hit this payment
  std::string kind;          // "debit", "credit", "pix", "cancellation", "script"
  int32_t function = 0;
  std::string document;      // fiscal document given at the start
  std::string fiscal_date;   // YYYYMMDD given at the start
  std::string fiscal_time;
  std::string nsu;           // field 133
  std::string host_nsu;      // field 134
  std::string authorization; // field 135
  std::string timestamp;     // field 105, YYYYMMDDHHNNSS
  int64_t cents = 0;
  int instalments = 0;
  std::string modality;      // field 100
  std::string modality_text; // field 101
  std::string brand;         // field 156
  std::string brand_code;    // field 132
  std::string card_masked;   // field 2021
  std::string cancels_nsu;   // cancellations: the NSU of the payment
  std::string receipt1;      // customer copy, lines separated by LF
  std::string receipt2;      // store copy
};

class Journal {
 public:
  // The file lives in `control_folder` (created on the first write).
  explicit Journal(std::string control_folder);

  const std::string& path() const { return path_; }

  // Takes the next NSU number (persisted at once). Throws JournalError
  // when the journal cannot be written.
  int64_t AllocateNsu();
  // Appends an entry. Throws JournalError when it cannot be written.
  void Add(const JournalEntry& entry);
  // Confirms or undoes every pending entry with the document; a confirmed
  // cancellation marks its payment cancelled. Returns the entries changed.
  std::vector<JournalEntry> Finalise(const std::string& document, bool confirm);
  // Undoes every pending entry and returns them.
  std::vector<JournalEntry> UndoPending();
  // Pending entries, optionally only those of a fiscal date and document.
  int CountPending(const std::string& fiscal_date, const std::string& document) const;
  // A confirmed payment (not a cancellation) whose NSU or host NSU is `nsu`,
  // leading zeros ignored.
  std::optional<JournalEntry> FindPayment(const std::string& nsu) const;
  // A confirmed entry with receipts, by NSU / host NSU, or the latest one.
  std::optional<JournalEntry> FindReceipt(const std::string& nsu) const;
  std::optional<JournalEntry> LastReceipt() const;

  // Oldest finalised entries are dropped beyond this count.
  static constexpr size_t kMaxEntries = 2000;

 private:
  struct Data {
    int64_t next_nsu = 1;
    std::vector<JournalEntry> entries;
  };
  Data Load() const;
  void Save(const Data& data) const;

  std::string folder_;
  std::string path_;
};

}  // namespace lumora::sim
