// Request ids, "/transaction/status" requests and journal lines: a request
// either has no id, a valid one (1 to 64 of the allowed characters) or is
// refused with the member's text; a journal made of the input opens without
// failing, keeps only entries that read whole, and reads back the same after
// its rewrite.
#include <memory>
#include <stdexcept>

#include "journal/journal.h"
#include "wire/json_message.h"
#include "wire/json_writer.h"
#include "fuzz_support.h"

namespace {

class MemoryStore : public lumora::TJournalStore {
 public:
  explicit MemoryStore(std::string* content) : content_(content) {}
  bool ReadLines(size_t max_line, const TEachLine& each) override {
    lumora::SplitJournalLines(*content_, max_line, each);
    return true;
  }
  bool Append(const std::string& line) override {
    *content_ += line;
    return true;
  }
  bool Replace(const std::string& content) override {
    *content_ = content;
    return true;
  }

  bool ReadAt(uint64_t offset, size_t length, std::string& out) override {
    if (offset > content_->size() || length > content_->size() - offset) return false;
    out = content_->substr(offset, length);
    return true;
  }
 private:
  std::string* content_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  const std::string text = fuzz::AsText(data, size);

  if (std::optional<TJson> request = ParseJsonObject(text)) {
    try {
      std::optional<std::string> id = ReadRequestId(*request);
      if (id.has_value() != request->contains("request_id")) __builtin_trap();
      if (id && (!ValidRequestId(*id) || id->size() > 64 || id->empty())) __builtin_trap();
      if (id) {
        // The id goes into the status answer and into log lines as it is.
        const std::string reply = TJsonWriter().Add("request_id", *id).ToString();
        if (reply != "{\"request_id\":\"" + *id + "\"}") __builtin_trap();
      }
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()) != kBadRequestIdText) __builtin_trap();
    }
    if (std::optional<TJournalEntry> entry = TJournalEntry::FromJson(*request)) {
      std::optional<TJournalEntry> again = TJournalEntry::FromJson(entry->ToJson());
      if (!again || again->ToJson() != entry->ToJson()) __builtin_trap();
    }
  }

  std::string content = text;
  TOperationJournal journal(std::make_unique<MemoryStore>(&content), [](const std::string&) {});
  if (!journal.Open(1800000000)) __builtin_trap();
  const size_t kept = journal.Size();
  const std::string rewritten = content;
  TOperationJournal reopened(std::make_unique<MemoryStore>(&content), [](const std::string&) {});
  if (!reopened.Open(1800000000) || reopened.Size() != kept || content != rewritten) __builtin_trap();
  return 0;
}
