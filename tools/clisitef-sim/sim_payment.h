#pragma once
// Payments of the stand-in library: debit (function 2), credit with a choice
// of paying at once or in instalments (3), the customer's choice of debit,
// credit or PIX (0), and PIX with its QR code (the configured PIX function).
// Each walks through card capture (PIN pad or typed), the credit menus, the
// PIN entry, the test authoriser and, when approved, hands back the result
// fields and receipts. See StagedDialogue for the loop rules.
#include "sim_dialogue.h"

namespace lumora::sim {

class PaymentDialogue : public StagedDialogue {
 public:
  enum class Kind { kChoose, kDebit, kCredit, kPix };
  PaymentDialogue(FunctionContext ctx, Kind kind);

 protected:
  void Run(int stage) override;
  bool Answer(int stage, const std::string& answer) override;

 private:
  enum Stage {
    kAmount, kChoice, kEntry, kReadCard, kCardNumber, kExpiry, kCvv, kPayType, kInstalmentType,
    kInstalments, kPassword, kHost, kPixQr, kPixWait, kApprove,
  };
  static int FirstStage(const FunctionContext& ctx, Kind kind);
  static int StageFor(Kind kind);
  int AfterCard() const;
  int AfterInstalments() const { return typed_ ? kHost : kPassword; }
  bool PinPadPresent() const { return ctx_.settings.pinpad_presence == 1; }
  bool QrCodeToApplication() const;
  bool Expired() const;
  void RunReadCard();
  void RunHost();
  void RunPixQr();
  void RunPixWait();
  void RunApprove();

  Kind kind_;
  int64_t cents_ = 0;
  bool typed_ = false;
  std::string card_, expiry_;
  int instalment_mode_ = 0;  // 0 at once, 2 by the store, 3 by the card administrator
  int instalments_ = 1;
  AuthoriserRule rule_;
};

}  // namespace lumora::sim
