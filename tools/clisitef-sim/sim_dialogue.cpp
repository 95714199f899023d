/*
 * Drives a TEF function through its stages: a derived class's Run fills a queue of commands, Step
 * hands them out one per call, and HandleReply feeds the answer to the last one back before the
 * next is taken. Each queued item remembers the stage that emitted it, so a reply is judged by
 * that stage's Answer, and a history of accepted stages lets a back request return to the previous
 * prompt. Finish records the result that Step returns once the queue is empty. Delegate lets
 * another Dialogue take over after this one's queue has drained, and from then on every call is
 * forwarded to it.
 */
#include "sim_dialogue.h"

#include "sim_text.h"

namespace lumora::sim {
namespace {
// A stage that keeps emitting nothing would spin; this many empty runs end it.
constexpr int kMaxEmptyRuns = 64;
}  // namespace

StagedDialogue::StagedDialogue(FunctionContext ctx, int first_stage) : ctx_(std::move(ctx)), stage_(first_stage) {}

void StagedDialogue::Push(Command cmd, bool prompt, bool titled) {
  queue_.push_back(Item{std::move(cmd), prompt, titled, stage_});
}

// Show, KeyMessage, Menu, AskField and AskAmount convert their text with Ansi; Result and QrCode
// pass theirs as given.
void StagedDialogue::Show(int32_t command, const std::string& text) { Push({command, 0, 0, 0, Ansi(text)}, false); }

void StagedDialogue::KeyMessage(const std::string& text) { Push({kCmdKeyMessage, 0, 0, 0, Ansi(text)}, false); }

void StagedDialogue::Menu(const std::string& title, const std::string& options) {
  if (!title.empty()) Push({kCmdMenuTitle, 0, 0, 0, Ansi(title)}, false);
  // Only the menu item is a prompt; it is marked titled when a title went before it, so that
  // accepting a choice queues the title's clear.
  Push({kCmdMenu, 0, 0, 0, Ansi(options)}, true, !title.empty());
}

void StagedDialogue::AskField(int32_t field, const std::string& prompt, int16_t minimum, int16_t maximum) {
  Push({kCmdField, field, minimum, maximum, Ansi(prompt)}, true);
}

void StagedDialogue::AskAmount(int32_t field, const std::string& prompt) {
  // Amounts always allow 1 to 12 characters.
  Push({kCmdAmount, field, 1, 12, Ansi(prompt)}, true);
}

void StagedDialogue::Polls(int count) {
  for (int i = 0; i < count; ++i) Push({kCmdPoll, 0, 0, 0, ""}, false);
}

void StagedDialogue::Result(int32_t field, const std::string& ansi_value) {
  Push({kCmdResult, field, 0, 0, ansi_value}, false);
}

void StagedDialogue::QrCode(const std::string& payload) { Push({kCmdQrCode, 584, 0, 0, payload}, false); }

Identifiers StagedDialogue::BeginApproval(JournalEntry& e, ReceiptInfo& r) {
  // Each call takes a new NSU from the journal, and the entry and the receipt share one timestamp
  // so both show the same moment.
  const Identifiers id = IdentifiersFor(ctx_.journal->AllocateNsu());
  const std::string ts = NowText("yyyymmddhhnnss");
  e.state = "pending";
  e.function = ctx_.function;
  e.document = ctx_.document;
  e.fiscal_date = ctx_.fiscal_date;
  e.fiscal_time = ctx_.fiscal_time;
  e.nsu = id.nsu;
  e.host_nsu = id.host_nsu;
  e.authorization = id.authorization;
  e.timestamp = ts;
  r.merchant = ctx_.settings.merchant_name;
  r.establishment = ctx_.settings.establishment_code;
  r.store_code = ctx_.store_code;
  r.terminal = ctx_.terminal_code;
  r.timestamp = ts;
  r.nsu = id.nsu;
  r.host_nsu = id.host_nsu;
  r.authorization = id.authorization;
  return id;
}

void StagedDialogue::ReceiptAndIdentifierResults(const JournalEntry& e, const std::string& brand_code) {
  Result(121, e.receipt1);
  Result(122, e.receipt2);
  Result(131, "ADQUIRENTE TESTE");
  Result(132, brand_code);
  Result(133, e.nsu);
  Result(134, e.host_nsu);
  Result(135, e.authorization);
}

void StagedDialogue::Approve(JournalEntry e, const std::string& text) {
  // The text is queued before Finish, so Step still hands it out before returning 0.
  Show(kCmdBothMsg, text);
  SetApproved(std::move(e));
  Finish(0);
}

void StagedDialogue::Finish(int32_t result, const std::string& final_text) {
  finished_ = true;
  result_ = result;
  final_text_ = final_text;
}

void StagedDialogue::Abort(int32_t result) {
  // Unlike a plain Finish, this drops the commands still queued and any approved entry, so nothing
  // more is shown and Approved yields nothing.
  queue_.clear();
  approved_.reset();
  Finish(result);
}

void StagedDialogue::HandleReply(const std::string& answer, int32_t continuation) {
  // last_ is cleared first, so each reply is handled only once.
  const Item last = *last_;
  last_.reset();
  if (continuation == -1) {
    // -1 ends the function whatever the command was: -6 when it answered a poll, -2 otherwise.
    Abort(last.cmd.command == kCmdPoll ? kResultCancelledByUser : kResultCancelledByOperator);
    return;
  }
  // Commands that are not prompts take no answer, so continuation 1 after them is ignored as well.
  if (!last.prompt) return;  // displays, polls and key messages go on whatever came back
  if (continuation == 1) {
    // Back drops the rest of the queue; after accepted stages 1 and 2, a back at stage 3's prompt
    // pops 2 and asks stage 2 again, and with no history the current prompt is asked again.
    queue_.clear();
    if (!history_.empty()) {
      stage_ = history_.back();
      history_.pop_back();
    } else {
      stage_ = last.stage;
    }
    return;
  }
  // stage_ is set to the prompt's stage before Answer, so a Go inside Answer decides where to go
  // next.
  stage_ = last.stage;
  if (Answer(last.stage, answer)) {
    refusals_ = 0;
    history_.push_back(last.stage);
    // push_front puts the title's clear ahead of whatever Run emits next.
    if (last.titled) queue_.push_front(Item{{kCmdClearTitle, 0, 0, 0, ""}, false, false, stage_});
    return;
  }
  // Refusals count in a row: the third one ends the function with -20. After fewer, stage_ is
  // reset, undoing any Go made inside Answer, while anything Answer queued still goes out before
  // the prompt is asked again.
  if (++refusals_ >= kMaxRefusals) {
    Show(kCmdBothMsg, "Dados invalidos");
    Finish(kResultInvalidCall);
    return;
  }
  stage_ = last.stage;
}

int32_t StagedDialogue::Step(const std::string& answer, int32_t continuation, Command& out) {
  // Once the delegate has started, this dialogue no longer handles replies at all.
  if (delegate_started_) return delegate_->Step(answer, continuation, out);
  if (last_) HandleReply(answer, continuation);
  int empty_runs = 0;
  // Run is called until it queues something, finishes or delegates, so a stage that only calls Go
  // costs one pass.
  while (queue_.empty() && !finished_ && !delegate_) {
    Run(stage_);
    if (queue_.empty() && !finished_ && ++empty_runs > kMaxEmptyRuns) {
      Finish(kResultInvalidCall);
    }
  }
  if (!queue_.empty()) {
    Item item = std::move(queue_.front());
    queue_.pop_front();
    out = item.cmd;
    last_ = std::move(item);
    return 10000;
  }
  if (delegate_ && !finished_) {
    // What this dialogue still had to say has been said; the rest is the other's.
    delegate_started_ = true;
    // The delegate starts with an empty answer and continuation 0, because the reply to this
    // dialogue's last command was already handled above.
    return delegate_->Step("", 0, out);
  }
  // After the finish, every further call returns the same result with an empty command.
  out = Command{};
  return result_;
}

std::optional<JournalEntry> StagedDialogue::Approved() const {
  if (delegate_started_) return delegate_->Approved();
  // An approved entry counts only when the result is 0.
  return result_ == 0 ? approved_ : std::nullopt;
}

std::string StagedDialogue::FinalText() const { return delegate_started_ ? delegate_->FinalText() : final_text_; }

}  // namespace lumora::sim
