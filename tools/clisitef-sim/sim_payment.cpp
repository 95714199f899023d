/*
 * Drives card and PIX payment conversations as numbered stages: Run issues a stage's commands and
 * either moves on with Go or waits, and Answer checks the reply to the stage that asked and picks
 * the next one. Card payments go from capture (PIN pad read, or typed number, expiry and code)
 * through the credit menus and PIN wait to RunHost, which takes the authoriser outcome from
 * Decide; PIX goes through RunPixQr to RunPixWait. Approvals end in RunApprove, which fills the
 * journal entry, receipts and result fields; refusals end in Finish with a result code. Choices
 * are kept in members so later stages read what earlier ones set.
 */
#include "sim_payment.h"

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/strings.h"
#include "sim_receipt.h"
#include "sim_text.h"

namespace lumora::sim {

// A missing amount is taken as 0, which makes FirstStage start by asking for it.
PaymentDialogue::PaymentDialogue(FunctionContext ctx, Kind kind)
    : StagedDialogue(ctx, FirstStage(ctx, kind)), kind_(kind), cents_(ctx.cents.value_or(0)) {}

// The choice menu for kChoose, the QR code for kPix, and the capture menu for debit and credit.
int PaymentDialogue::StageFor(Kind kind) {
  switch (kind) {
    case Kind::kChoose: return kChoice;
    case Kind::kPix: return kPixQr;
    default: return kEntry;
  }
}

// E.g. 1500 cents with kPix starts at kPixQr; 0 or a negative amount starts at kAmount whatever
// the kind.
int PaymentDialogue::FirstStage(const FunctionContext& ctx, Kind kind) {
  return ctx.cents.value_or(0) > 0 ? StageFor(kind) : kAmount;
}

// Credit always passes through the pay-type menu; debit skips the PIN wait when the card was typed
// and goes straight to the host.
int PaymentDialogue::AfterCard() const {
  if (kind_ == Kind::kCredit) return kPayType;
  return typed_ ? kHost : kPassword;
}

// Lower-cases and strips spaces first, so "DevolveStringQRCode = 1" in the restrictions also
// matches.
bool PaymentDialogue::QrCodeToApplication() const {
  std::string r = LowerCase(ctx_.restrictions);
  r = StringReplaceAll(r, " ", "");
  return r.find("devolvestringqrcode=1") != std::string::npos;
}

// Only typed cards carry an expiry, so a read card is never expired here. MMAA "0124" is January
// 2024: still valid through January 2024, expired from February 2024 on.
bool PaymentDialogue::Expired() const {
  if (!typed_ || expiry_.size() != 4) return false;
  const int month = std::stoi(expiry_.substr(0, 2));
  const int year = 2000 + std::stoi(expiry_.substr(2, 2));
  const DateParts now = DecodeDateTime(Clock::Get().Now());
  return year < now.year || (year == now.year && month < now.month);
}

// Stages that only send a prompt or menu stop and wait for an answer; kPassword and the Run stages
// carry on by themselves through Go, Finish or Approve.
void PaymentDialogue::Run(int stage) {
  switch (stage) {
    case kAmount:
      AskAmount(146, "Forneca o valor da transacao");
      break;
    case kChoice:
      Menu("Selecione a forma de pagamento", "1:Debito;2:Credito;3:Pix;");
      break;
    case kEntry:
      Menu("Selecione a forma de captura do cartao", "1:Magnetico/Chip;2:Digitado;");
      break;
    case kReadCard:
      RunReadCard();
      break;
    case kCardNumber:
      AskField(512, "Digite o numero do cartao", 13, 19);
      break;
    case kExpiry:
      AskField(513, "Digite a data de vencimento do cartao (MMAA)", 4, 4);
      break;
    case kCvv:
      AskField(514, "Digite o codigo de seguranca do cartao", 3, 4);
      break;
    case kPayType:
      Menu("Forma de pagamento", "1:A Vista;2:Parcelado;");
      break;
    case kInstalmentType:
      Menu("Tipo de parcelamento", "1:Parcelado pelo Estabelecimento;2:Parcelado pela Administradora;");
      break;
    case kInstalments:
      AskField(505, "Digite o numero de parcelas", 1, 2);
      break;
    // No PIN is collected: after the configured number of polls the flow moves on to the host.
    case kPassword:
      Show(kCmdOperatorMsg, "Aguardando a senha do cliente");
      Show(kCmdCustomerMsg, "Digite a senha no PIN pad");
      Polls(ctx_.settings.pin_polls);
      Go(kHost);
      break;
    case kHost:
      RunHost();
      break;
    case kPixQr:
      RunPixQr();
      break;
    case kPixWait:
      RunPixWait();
      break;
    // kApprove, and any stage number outside the listed cases, lands on the approval.
    default:
      RunApprove();
      break;
  }
}

// Replies are trimmed first, so " 2 " picks option 2. A bad menu choice breaks out to the common
// "Opcao invalida" message, field errors show their own message, and each rejection returns false
// without calling Go.
bool PaymentDialogue::Answer(int stage, const std::string& answer) {
  const std::string a = Trim(answer);
  switch (stage) {
    case kAmount: {
      auto cents = ParseCents(a);
      if (!cents || *cents <= 0) {
        Show(kCmdBothMsg, "Valor invalido");
        return false;
      }
      cents_ = *cents;
      Go(StageFor(kind_));
      return true;
    }
    // This answer rewrites kind_, so the approval records debit, credit or PIX from it rather than
    // from the constructor.
    case kChoice:
      if (a != "1" && a != "2" && a != "3") break;
      kind_ = a == "1" ? Kind::kDebit : a == "2" ? Kind::kCredit : Kind::kPix;
      Go(StageFor(kind_));
      return true;
    case kEntry:
      if (a != "1" && a != "2") break;
      // typed_ decides more than the next stage: it skips the PIN wait for debit and credit,
      // enables the check in Expired and marks the receipt as not PIN-verified.
      typed_ = a == "2";
      Go(typed_ ? kCardNumber : kReadCard);
      return true;
    case kCardNumber:
      if (!AllDigits(a) || a.size() < 13 || a.size() > 19) {
        Show(kCmdBothMsg, "Numero de cartao invalido");
        return false;
      }
      card_ = a;
      Go(kExpiry);
      return true;
    case kExpiry:
      // AllDigits and the length are tested before std::stoi, so stoi only sees four digits;
      // months 01 to 12 pass, "1324" fails.
      if (!AllDigits(a) || a.size() != 4 || std::stoi(a.substr(0, 2)) < 1 || std::stoi(a.substr(0, 2)) > 12) {
        Show(kCmdBothMsg, "Data de vencimento invalida");
        return false;
      }
      expiry_ = a;
      Go(kCvv);
      return true;
    // The security code is only validated, never stored.
    case kCvv:
      if (!AllDigits(a) || a.size() < 3 || a.size() > 4) {
        Show(kCmdBothMsg, "Codigo de seguranca invalido");
        return false;
      }
      Go(AfterCard());
      return true;
    case kPayType:
      if (a != "1" && a != "2") break;
      // At once means mode 0 and a single instalment, which RunApprove turns into modality 0200.
      instalment_mode_ = 0;
      instalments_ = 1;
      Go(a == "1" ? AfterInstalments() : kInstalmentType);
      return true;
    case kInstalmentType:
      if (a != "1" && a != "2") break;
      instalment_mode_ = a == "1" ? 2 : 3;
      Go(kInstalments);
      return true;
    case kInstalments: {
      // Anything other than one or two digits counts as 0 and fails. The count must lie from 2 to
      // max_instalments and not exceed the amount in cents, so each instalment gets at least one
      // cent: 1 cent in 2 instalments is refused.
      const int n = AllDigits(a) && a.size() <= 2 ? std::stoi(a) : 0;
      if (n < 2 || n > ctx_.settings.max_instalments || cents_ < n) {
        Show(kCmdBothMsg, "Numero de parcelas invalido");
        return false;
      }
      instalments_ = n;
      Go(AfterInstalments());
      return true;
    }
    // Stages that never ask a question reject any reply.
    default:
      return false;
  }
  Show(kCmdBothMsg, "Opcao invalida");
  return false;
}

void PaymentDialogue::RunReadCard() {
  // Reading needs the PIN pad; without it the transaction ends as unavailable before any card is
  // taken.
  if (!PinPadPresent()) {
    Show(kCmdBothMsg, "PIN pad nao encontrado");
    Finish(kResultPinPadUnavailable);
    return;
  }
  Show(kCmdBothMsg, "Insira ou passe o cartao");
  Polls(ctx_.settings.card_polls);
  // No card is actually read: after the polls the number comes from the settings.
  card_ = ctx_.settings.card;
  Show(kCmdOperatorMsg, "Cartao " + BrandOf(card_).name + " " + MaskCard(card_));
  Go(AfterCard());
}

void PaymentDialogue::RunHost() {
  // With the host offline Decide is not consulted and the outcome is a lost connection with code
  // 0.
  rule_ = ctx_.settings.host_online ? Decide(ctx_.settings, cents_, card_) : AuthoriserRule{Outcome::kNoConnection, 0, ""};
  Show(kCmdBothMsg, "Aguarde, transacao em andamento...");
  // Fail and decline end with the rule's code and message; slow and approve differ only in how
  // many polls pass before going on.
  switch (rule_.outcome) {
    case Outcome::kNoConnection:
      Polls(1);
      KeyMessage("Sem conexao SiTef");
      Finish(kResultNoConnection);
      return;
    case Outcome::kFail:
      Polls(ctx_.settings.host_polls);
      Show(kCmdBothMsg, rule_.message.empty() ? "Falha na comunicacao com a operadora" : rule_.message);
      Finish(rule_.code);
      return;
    case Outcome::kDecline:
      Polls(ctx_.settings.host_polls);
      Show(kCmdBothMsg, "Transacao negada: " + (rule_.message.empty() ? "NAO AUTORIZADA" : rule_.message));
      Finish(rule_.code);
      return;
    case Outcome::kSlow:
      Polls(ctx_.settings.slow_polls);
      break;
    case Outcome::kApprove:
      Polls(ctx_.settings.host_polls);
      break;
  }
  // Checked only after an approving or slow outcome, so a typed card past its expiry ends with
  // code 54 even when the authoriser approves.
  if (Expired()) {
    Show(kCmdBothMsg, "Transacao negada: CARTAO VENCIDO");
    Finish(54);
    return;
  }
  Go(kApprove);
}

void PaymentDialogue::RunPixQr() {
  // Decide gets an empty card number, as a PIX payment has no card.
  rule_ = ctx_.settings.host_online ? Decide(ctx_.settings, cents_, "") : AuthoriserRule{Outcome::kNoConnection, 0, ""};
  Show(kCmdBothMsg, "Gerando QR Code Pix...");
  Polls(1);
  // Decline and slow outcomes are not acted on here; they stay in rule_ and are handled in
  // RunPixWait after the QR code is shown.
  if (rule_.outcome == Outcome::kNoConnection) {
    KeyMessage("Sem conexao SiTef");
    Finish(kResultNoConnection);
    return;
  }
  if (rule_.outcome == Outcome::kFail) {
    Show(kCmdBothMsg, rule_.message.empty() ? "Falha ao gerar o QR Code" : rule_.message);
    Finish(rule_.code);
    return;
  }
  // The id hashes the document, the current time to the millisecond and the terminal code, so
  // calls for one document in different milliseconds get different ids.
  const std::string txid = "LUMORA" + HashHex(ctx_.document + NowText("yyyymmddhhnnsszzz") + ctx_.terminal_code);
  const std::string payload = PixPayload(ctx_.settings.merchant_name, txid, cents_);
  // The payload goes to the application only when the restrictions ask for it; otherwise it is
  // left to the PIN pad, which must then be present.
  if (QrCodeToApplication()) {
    QrCode(payload);
  } else if (PinPadPresent()) {
    Show(kCmdCustomerMsg, "Leia o QR Code no PIN pad");
  } else {
    Show(kCmdBothMsg, "PIN pad nao encontrado");
    Finish(kResultPinPadUnavailable);
    return;
  }
  Show(kCmdOperatorMsg, "Aguardando o pagamento do Pix");
  Go(kPixWait);
}

void PaymentDialogue::RunPixWait() {
  // The wait is longer for a slow outcome, and a decline is reported only after the wait.
  Polls(rule_.outcome == Outcome::kSlow ? ctx_.settings.slow_polls : ctx_.settings.pix_polls);
  if (rule_.outcome == Outcome::kDecline) {
    Show(kCmdBothMsg, "Pix nao autorizado: " + (rule_.message.empty() ? "NAO AUTORIZADO" : rule_.message));
    Finish(rule_.code);
    return;
  }
  // Both displays are cleared before the approval.
  Clear(kCmdClearBoth);
  Go(kApprove);
}

void PaymentDialogue::RunApprove() {
  const bool pix = kind_ == Kind::kPix;
  // PIX has no card, so its brand is fixed instead of taken from the number.
  const Brand brand = pix ? Brand{"PIX", "00098"} : BrandOf(card_);

  JournalEntry e;
  ReceiptInfo r;
  // BeginApproval receives the entry and receipt before the fields below are set, and returns the
  // identifiers that feed result 800.
  const Identifiers id = BeginApproval(e, r);
  e.cents = cents_;
  e.instalments = instalments_;
  e.brand = brand.name;
  e.brand_code = brand.code;
  e.card_masked = pix ? "" : MaskCard(card_);
  std::string description;
  if (pix) {
    e.kind = "pix";
    e.modality = "0500";
    e.modality_text = "PIX";
    description = "Pix";
  } else if (kind_ == Kind::kDebit) {
    e.kind = "debit";
    e.modality = "0100";
    e.modality_text = "DEBITO A VISTA";
    description = "Cartao de Debito";
  } else {
    e.kind = "credit";
    // Mode 0 is at once (0200), 2 by the store (0202) and anything else by the administrator
    // (0203).
    e.modality = instalment_mode_ == 0 ? "0200" : instalment_mode_ == 2 ? "0202" : "0203";
    e.modality_text = instalment_mode_ == 0   ? "CREDITO A VISTA"
                      : instalment_mode_ == 2 ? "CREDITO PARCELADO LOJA"
                                              : "CREDITO PARCELADO ADMINISTRADORA";
    description = "Cartao de Credito";
  }

  r.title = e.modality_text;
  r.brand = pix ? "" : brand.name;
  r.card_masked = e.card_masked;
  r.cents = cents_;
  r.instalments = instalments_;
  // Only a card read through the PIN pad counts as PIN-verified, which switches the store copy to
  // the PIN wording.
  r.pin_verified = !pix && !typed_;
  e.receipt1 = Ansi(CustomerReceipt(r));
  e.receipt2 = Ansi(StoreReceipt(r));

  Result(100, e.modality);
  Result(101, e.modality_text);
  Result(102, description);
  Result(105, e.timestamp);
  ReceiptAndIdentifierResults(e, brand.code);
  // One due date and amount per instalment, with the remainder on the first. E.g. 1000 cents in 3:
  // 334, 333, 333, dated today plus 30.0, 60.0 and 90.0.
  if (instalments_ > 1) {
    const int64_t each = cents_ / instalments_;
    const TDateTime today = Clock::Get().Now();
    for (int i = 1; i <= instalments_; ++i) {
      const int64_t amount = i == 1 ? each + cents_ % instalments_ : each;
      Result(141, FormatDateTime("ddmmyyyy", today + 30.0 * i));
      Result(142, FormatCents(amount));
    }
  }
  Result(156, brand.name);
  Result(157, ctx_.settings.establishment_code);
  if (!pix) Result(2021, e.card_masked);
  // PIX hashes its host NSU alone; a card hashes its full number followed by the NSU.
  Result(800, HashHex(pix ? id.host_nsu : card_ + id.nsu));
  Approve(std::move(e), pix ? "Pix recebido" : "Transacao aprovada");
}

}  // namespace lumora::sim
