#pragma once
// The stand-in library's functions other than payments: cancellation of an
// earlier payment by NSU, date and amount (200), receipt reprints (112 menu,
// 113 last receipt, 114 by NSU), the administrative menu (110), reading
// track 3 of a customer card (LeTrilha3), and the script mode that plays a
// file's commands. See StagedDialogue for the loop rules.
#include "sim_dialogue.h"
#include "sim_script.h"

namespace lumora::sim {

class CancellationDialogue : public StagedDialogue {
 public:
  explicit CancellationDialogue(FunctionContext ctx);

 protected:
  void Run(int stage) override;
  bool Answer(int stage, const std::string& answer) override;

 private:
  enum Stage { kNsu, kDate, kAmount, kLookup, kCard, kHost, kApprove };
  void RunLookup();
  void RunApprove();

  std::string nsu_, date_;
  int64_t cents_ = 0;
  JournalEntry original_;
};

class ReprintDialogue : public StagedDialogue {
 public:
  ReprintDialogue(FunctionContext ctx, int32_t function);

 protected:
  void Run(int stage) override;
  bool Answer(int stage, const std::string& answer) override;

 private:
  enum Stage { kMenu, kNsu, kLast, kByNsu };
  void Emit(const std::optional<JournalEntry>& entry);
  std::string nsu_;
};

class AdminDialogue : public StagedDialogue {
 public:
  explicit AdminDialogue(FunctionContext ctx);

 protected:
  void Run(int stage) override;
  bool Answer(int stage, const std::string& answer) override;

 private:
  enum Stage { kMenu, kTest, kPinPad };
};

class Track3Dialogue : public StagedDialogue {
 public:
  explicit Track3Dialogue(FunctionContext ctx);

 protected:
  void Run(int stage) override;
  bool Answer(int, const std::string&) override { return false; }
};

// Plays the script's commands in order, whatever the answers, then ends with
// its result. An approved end (0) stays pending unless a reprint field
// (56 to 58) was among the commands.
class ScriptDialogue : public Dialogue {
 public:
  ScriptDialogue(FunctionContext ctx, Script script);
  int32_t Step(const std::string& answer, int32_t continuation, Command& out) override;
  std::optional<JournalEntry> Approved() const override;
  std::string FinalText() const override { return script_.end_text; }

 private:
  FunctionContext ctx_;
  Script script_;
  size_t next_ = 0;
  bool reprint_ = false;
  std::string nsu_;
};

}  // namespace lumora::sim
