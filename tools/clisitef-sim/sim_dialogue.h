#pragma once
// One TEF function of the stand-in library as the command loop sees it: each
// ContinuaFuncaoSiTefInterativo call hands in the answer to the previous
// command and takes out the next command or the final result.
//
// StagedDialogue is the common machinery of the built-in functions: a function
// is a set of stages; a stage emits messages, polls and at most one prompt
// (menu, field or amount) as its last command. An accepted answer
// moves on and remembers the stage, so continuation 1 (back) asks the
// previous prompt again; continuation -1 ends the function with -2, or with
// -6 when it answers an interruption poll (the user stopped the wait). Three
// refused answers in a row end it with -20. Owned by the library; called
// under its lock.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_journal.h"
#include "sim_receipt.h"
#include "sim_settings.h"

namespace lumora::sim {

// Result codes of the library beyond the ones callers know.
inline constexpr int32_t kResultCancelledByOperator = -2;
inline constexpr int32_t kResultInvalidFunction = -3;
inline constexpr int32_t kResultNoConnection = -5;
inline constexpr int32_t kResultCancelledByUser = -6;
inline constexpr int32_t kResultInvalidCall = -20;     // misuse, bad data, script errors
inline constexpr int32_t kResultPinPadUnavailable = -21;
inline constexpr int32_t kResultJournalFailure = -22;  // the control folder cannot be written

// Command codes the library emits.
enum Cmd : int32_t {
  kCmdResult = 0, kCmdOperatorMsg = 1, kCmdCustomerMsg = 2, kCmdBothMsg = 3, kCmdMenuTitle = 4,
  kCmdClearOperator = 11, kCmdClearCustomer = 12, kCmdClearBoth = 13, kCmdClearTitle = 14,
  kCmdMenu = 21, kCmdKeyMessage = 22, kCmdPoll = 23, kCmdField = 30, kCmdAmount = 34,
  kCmdQrCode = 50,
};

struct Command {
  int32_t command = 0;
  int32_t field = 0;
  int16_t minimum = 0;
  int16_t maximum = 0;
  std::string text;  // Windows-1252
};

// What a function knows from its start and the library's configuration.
struct FunctionContext {
  Settings settings;
  Journal* journal = nullptr;
  int32_t function = 0;
  std::optional<int64_t> cents;  // nullopt when the amount was not a number
  std::string document, fiscal_date, fiscal_time, operator_id, restrictions;
  std::string store_code, terminal_code;
};

class Dialogue {
 public:
  virtual ~Dialogue() = default;
  // 10000 with `out` filled, or the final result.
  virtual int32_t Step(const std::string& answer, int32_t continuation, Command& out) = 0;
  // The transaction to keep pending when the function ends with 0.
  virtual std::optional<JournalEntry> Approved() const = 0;
  // The buffer text that goes with the final result.
  virtual std::string FinalText() const = 0;
};

class StagedDialogue : public Dialogue {
 public:
  StagedDialogue(FunctionContext ctx, int first_stage);
  int32_t Step(const std::string& answer, int32_t continuation, Command& out) override;
  std::optional<JournalEntry> Approved() const override;
  std::string FinalText() const override;

  static constexpr int kMaxRefusals = 3;

 protected:
  // Emits the stage's commands; must emit something, move on or finish.
  virtual void Run(int stage) = 0;
  // The answer to the stage's prompt (8-bit text). False refuses it: the
  // stage asks again (after the message the handler showed).
  virtual bool Answer(int stage, const std::string& answer) = 0;

  void Go(int stage) { stage_ = stage; }
  // Texts are UTF-8 (converted to Windows-1252 here), except Result's value.
  void Show(int32_t command, const std::string& text);
  void Clear(int32_t command) { Push({command, 0, 0, 0, ""}, false); }
  void KeyMessage(const std::string& text);
  void Menu(const std::string& title, const std::string& options);
  void AskField(int32_t field, const std::string& prompt, int16_t minimum, int16_t maximum);
  void AskAmount(int32_t field, const std::string& prompt);
  void Polls(int count);
  void Result(int32_t field, const std::string& ansi_value);
  void QrCode(const std::string& payload);
  void Finish(int32_t result, const std::string& final_text = "");
  void SetApproved(JournalEntry entry) { approved_ = std::move(entry); }

  // The approval step shared by the functions that move money. Begin
  // allocates the NSU and stamps the pending journal entry and the receipt
  // with this function's context, the identifiers and the time; the caller
  // then fills in what is its own and writes the receipts into the entry.
  Identifiers BeginApproval(JournalEntry& e, ReceiptInfo& r);
  // Results 121 and 122 (the receipts), 131 to 135 (acquirer, brand code and
  // the identifiers) in the library's order.
  void ReceiptAndIdentifierResults(const JournalEntry& e, const std::string& brand_code);
  // Shows the approval text, records the entry as approved and ends with 0.
  void Approve(JournalEntry e, const std::string& text);
  // Hands the rest of the function to another dialogue (from Answer).
  void Delegate(std::unique_ptr<Dialogue> next) { delegate_ = std::move(next); }

  FunctionContext ctx_;

 private:
  struct Item {
    Command cmd;
    bool prompt = false;
    bool titled = false;  // a menu under a title: the title is cleared after it
    int stage = 0;
  };
  void Push(Command cmd, bool prompt, bool titled = false);
  void Abort(int32_t result);
  void HandleReply(const std::string& answer, int32_t continuation);

  int stage_;
  std::deque<Item> queue_;
  std::vector<int> history_;
  std::optional<Item> last_;
  bool finished_ = false;
  int32_t result_ = 0;
  std::string final_text_;
  int refusals_ = 0;
  std::optional<JournalEntry> approved_;
  std::unique_ptr<Dialogue> delegate_;
  bool delegate_started_ = false;
};

}  // namespace lumora::sim
