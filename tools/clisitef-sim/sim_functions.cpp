/*
 * Implements the non-payment functions as stage machines on StagedDialogue. Each Run shows or asks
 * something for the current stage, each Answer checks the operator's reply and moves on with Go,
 * and a dialogue ends through Finish or Approve. A cancellation collects NSU, date and amount,
 * looks the payment up in the shared journal, then passes through card and host stages before it
 * builds an entry from a copy of the original. The admin menu hands the exchange to a reprint or
 * cancellation dialogue through Delegate. ScriptDialogue ignores answers and replays a parsed
 * script.
 */
#include "sim_functions.h"

#include "platform/datetime.h"
#include "platform/strings.h"
#include "sim_receipt.h"
#include "sim_text.h"

namespace lumora::sim {
namespace {

// Requires exactly eight digits, read as DDMMYYYY, and then rejects any date that
// TryEncodeDateTime cannot encode, so a string of the right shape can still fail.
bool ValidDate(const std::string& ddmmyyyy) {
  if (ddmmyyyy.size() != 8 || !AllDigits(ddmmyyyy)) return false;
  DateParts p;
  p.day = std::stoi(ddmmyyyy.substr(0, 2));
  p.month = std::stoi(ddmmyyyy.substr(2, 2));
  p.year = std::stoi(ddmmyyyy.substr(4, 4));
  TDateTime unused;
  return TryEncodeDateTime(p, unused);
}

// The 12-character cap matches the maximum of 12 given when field 516 is asked.
bool ValidNsu(const std::string& nsu) { return AllDigits(nsu) && nsu.size() <= 12; }

}  // namespace

// ---- Cancellation ---------------------------------------------------------

CancellationDialogue::CancellationDialogue(FunctionContext ctx) : StagedDialogue(std::move(ctx), kNsu) {}

// Stages kNsu to kAmount only ask, and Answer advances them. kLookup, kCard and kHost act at once
// and call Go or Finish themselves. Any stage past kHost falls to the default branch, which
// approves.
void CancellationDialogue::Run(int stage) {
  switch (stage) {
    case kNsu:
      AskField(516, "Forneca o NSU da transacao original", 1, 12);
      break;
    case kDate:
      AskField(515, "Forneca a data da transacao original (DDMMAAAA)", 8, 8);
      break;
    case kAmount:
      AskAmount(146, "Forneca o valor da transacao original");
      break;
    case kLookup:
      RunLookup();
      break;
    case kCard:
      // Only card cancellations reach this check, because RunLookup sends Pix payments straight to
      // kHost.
      if (ctx_.settings.pinpad_presence != 1) {
        Show(kCmdBothMsg, "PIN pad nao encontrado");
        Finish(kResultPinPadUnavailable);
        return;
      }
      Show(kCmdBothMsg, "Insira ou passe o cartao");
      Polls(ctx_.settings.card_polls);
      Go(kHost);
      break;
    case kHost:
      Show(kCmdBothMsg, "Aguarde, cancelamento em andamento...");
      Polls(ctx_.settings.host_polls);
      // The host polls are shown first; an offline host then ends the dialogue with a key-press
      // message instead of approving.
      if (!ctx_.settings.host_online) {
        KeyMessage("Sem conexao SiTef");
        Finish(kResultNoConnection);
        return;
      }
      Go(kApprove);
      break;
    default:
      RunApprove();
      break;
  }
}

// Answers are trimmed before they are checked. A false return shows the error and does not call
// Go, so the stage stays where it was.
bool CancellationDialogue::Answer(int stage, const std::string& answer) {
  const std::string a = Trim(answer);
  switch (stage) {
    case kNsu:
      if (!ValidNsu(a)) {
        Show(kCmdBothMsg, "NSU invalido");
        return false;
      }
      nsu_ = a;
      Go(kDate);
      return true;
    case kDate:
      if (!ValidDate(a)) {
        Show(kCmdBothMsg, "Data invalida");
        return false;
      }
      date_ = a;
      Go(kAmount);
      return true;
    case kAmount: {
      // Text that ParseCents cannot read gives no value; zero and negative amounts are refused as
      // well.
      auto cents = ParseCents(a);
      if (!cents || *cents <= 0) {
        Show(kCmdBothMsg, "Valor invalido");
        return false;
      }
      cents_ = *cents;
      Go(kLookup);
      return true;
    }
    default:
      return false;
  }
}

// FindPayment matches confirmed payments by NSU or host NSU. The typed date must also equal the
// payment's timestamp as DDMMYYYY, so a payment found on another date counts as not found. An
// already cancelled payment is reported before the amount is compared.
void CancellationDialogue::RunLookup() {
  Show(kCmdBothMsg, "Consultando a transacao...");
  Polls(1);
  auto found = ctx_.journal->FindPayment(nsu_);
  if (!found || DateDDMMYYYY(found->timestamp) != date_) {
    Show(kCmdBothMsg, "Transacao nao encontrada");
    Finish(25);
    return;
  }
  if (found->cancelled) {
    Show(kCmdBothMsg, "Transacao ja cancelada");
    Finish(12);
    return;
  }
  if (found->cents != cents_) {
    Show(kCmdBothMsg, "Valor nao confere com a transacao original");
    Finish(13);
    return;
  }
  // The original is kept for RunApprove, and its kind picks the next stage: Pix skips the card
  // stage.
  original_ = *found;
  Go(original_.kind == "pix" ? kHost : kCard);
}

// The copy of the original carries the amount, card and brand data into the new entry.
// BeginApproval fills the entry and receipt and returns the new identifiers. The
// cancellation-specific fields are set after it.
void CancellationDialogue::RunApprove() {
  const bool pix = original_.kind == "pix";

  JournalEntry e = original_;
  ReceiptInfo r;
  const Identifiers id = BeginApproval(e, r);
  // The copy would otherwise inherit the original's flag. cancels_nsu is what Journal::Finalise
  // uses to mark the original cancelled once this entry is confirmed.
  e.cancelled = false;
  e.kind = "cancellation";
  e.cancels_nsu = original_.nsu;
  // For a payment whose modality_text is "CREDITO", the title becomes "CANCELAMENTO CREDITO". Pix
  // returns always get "DEVOLUCAO PIX".
  e.modality_text = pix ? "DEVOLUCAO PIX" : "CANCELAMENTO " + original_.modality_text;

  r.title = e.modality_text;
  r.brand = pix ? "" : original_.brand;
  r.card_masked = original_.card_masked;
  r.cents = original_.cents;
  // Only the first ten characters of the original's displayed timestamp are kept after the NSU.
  r.reference = "ORIGINAL: NSU " + original_.nsu + " DE " + DisplayTimestamp(original_.timestamp).substr(0, 10);
  e.receipt1 = Ansi(CustomerReceipt(r));
  e.receipt2 = Ansi(StoreReceipt(r));

  Result(100, original_.modality);
  Result(101, e.modality_text);
  Result(102, pix ? "Devolucao Pix" : "Cancelamento de Cartao");
  Result(105, e.timestamp);
  if (pix) Result(110, "1");
  ReceiptAndIdentifierResults(e, original_.brand_code);
  Result(156, original_.brand);
  Result(157, ctx_.settings.establishment_code);
  Result(515, date_);
  Result(516, original_.nsu);
  if (!pix) Result(2021, original_.card_masked);
  // Hashes the new NSU followed by the original NSU, so the value changes with every cancellation
  // of the same payment.
  Result(800, HashHex(id.nsu + original_.nsu));
  Approve(std::move(e), pix ? "Devolucao Pix aprovada" : "Cancelamento aprovado");
}

// ---- Reprints ---------------------------------------------------------------

ReprintDialogue::ReprintDialogue(FunctionContext ctx, int32_t function)
    : StagedDialogue(std::move(ctx), function == 113 ? kLast : function == 114 ? kNsu : kMenu) {}

// The constructor picks the first stage: function 113 starts at kLast, 114 at kNsu and anything
// else at the menu. kByNsu has no case of its own and is reached through the default branch after
// a valid NSU.
void ReprintDialogue::Run(int stage) {
  switch (stage) {
    case kMenu:
      Menu("Reimpressao", "1:Ultimo comprovante;2:Comprovante especifico;");
      break;
    case kNsu:
      AskField(516, "Forneca o NSU do comprovante", 1, 12);
      break;
    case kLast:
      Emit(ctx_.journal->LastReceipt());
      break;
    default:
      Emit(ctx_.journal->FindReceipt(nsu_));
      break;
  }
}

// Only kMenu and kNsu wait for input, so any answer outside the menu is treated as the NSU.
bool ReprintDialogue::Answer(int stage, const std::string& answer) {
  const std::string a = Trim(answer);
  if (stage == kMenu) {
    if (a != "1" && a != "2") {
      Show(kCmdBothMsg, "Opcao invalida");
      return false;
    }
    Go(a == "1" ? kLast : kNsu);
    return true;
  }
  if (!ValidNsu(a)) {
    Show(kCmdBothMsg, "NSU invalido");
    return false;
  }
  nsu_ = a;
  Go(kByNsu);
  return true;
}

// Both lookups return only confirmed entries that have at least one receipt. Fields 121 and 122
// are sent only for copies that are not empty.
void ReprintDialogue::Emit(const std::optional<JournalEntry>& entry) {
  Show(kCmdBothMsg, "Buscando o comprovante...");
  if (!entry) {
    Show(kCmdBothMsg, "Comprovante nao encontrado");
    Finish(25);
    return;
  }
  Result(56, entry->nsu);
  Result(57, DateDDMMYYYY(entry->timestamp));
  Result(58, FormatCents(entry->cents));
  if (!entry->receipt1.empty()) Result(121, ReprintOf(entry->receipt1));
  if (!entry->receipt2.empty()) Result(122, ReprintOf(entry->receipt2));
  Show(kCmdBothMsg, "Reimpressao concluida");
  Finish(0);
}

// ---- Administrative menu ---------------------------------------------------

AdminDialogue::AdminDialogue(FunctionContext ctx) : StagedDialogue(std::move(ctx), kMenu) {}

// Any stage other than kMenu and kTest is the PIN pad check. Presence 1 reads as connected, 0 as
// none and anything else as an error, and only 1 finishes with 0.
void AdminDialogue::Run(int stage) {
  if (stage == kMenu) {
    Menu("Menu Administrativo",
         "1:Teste de comunicacao;2:Reimpressao de comprovante;3:Cancelamento de transacao;4:Verificar PIN pad;");
    return;
  }
  if (stage == kTest) {
    Show(kCmdBothMsg, "Testando a comunicacao com o SiTef...");
    Polls(ctx_.settings.host_polls);
    if (!ctx_.settings.host_online) {
      KeyMessage("Sem conexao SiTef");
      Finish(kResultNoConnection);
      return;
    }
    Show(kCmdBothMsg, "Comunicacao com o SiTef OK");
    Finish(0);
    return;
  }
  const int32_t presence = ctx_.settings.pinpad_presence;
  Show(kCmdBothMsg, presence == 1 ? "PIN pad conectado" : presence == 0 ? "Nenhum PIN pad conectado" : "Erro no PIN pad");
  Finish(presence == 1 ? 0 : kResultPinPadUnavailable);
}

// The answer is read the same way in every stage. Options 2 and 3 copy the context with the
// function number replaced, so the sub-dialogue runs as if it had been started as 112 or 200.
bool AdminDialogue::Answer(int, const std::string& answer) {
  const std::string a = Trim(answer);
  if (a == "1") {
    Go(kTest);
  } else if (a == "2") {
    FunctionContext sub = ctx_;
    sub.function = 112;
    Delegate(std::make_unique<ReprintDialogue>(sub, 112));
  } else if (a == "3") {
    FunctionContext sub = ctx_;
    sub.function = 200;
    Delegate(std::make_unique<CancellationDialogue>(sub));
  } else if (a == "4") {
    Go(kPinPad);
  } else {
    Show(kCmdBothMsg, "Opcao invalida");
    return false;
  }
  return true;
}

// ---- Track 3 ------------------------------------------------------------------

Track3Dialogue::Track3Dialogue(FunctionContext ctx) : StagedDialogue(std::move(ctx), 0) {}

// Has a single stage. The configured card id is reduced to digits, fitted to ten characters and
// left-padded with zeros. For an id "12345", the finish text becomes ";0000012345=0000?".
void Track3Dialogue::Run(int) {
  if (ctx_.settings.pinpad_presence != 1) {
    Show(kCmdBothMsg, "PIN pad nao encontrado");
    Finish(kResultPinPadUnavailable);
    return;
  }
  Show(kCmdBothMsg, "Passe o cartao");
  Polls(ctx_.settings.card_polls);
  Clear(kCmdClearBoth);
  const std::string id = PadLeft(Fit(DigitsOnly(ctx_.settings.card_id), 10), 10, '0');
  Finish(0, ";" + id + "=0000?");
}

// ---- Script mode --------------------------------------------------------------

ScriptDialogue::ScriptDialogue(FunctionContext ctx, Script script) : ctx_(std::move(ctx)), script_(std::move(script)) {}

// Every call returns the next command with 10000, whatever the answer and continuation. Once the
// list is exhausted, each call returns the script's end result with an empty command. Result
// commands for fields 56 to 58 mark a reprint, and field 133 supplies the entry's NSU.
int32_t ScriptDialogue::Step(const std::string&, int32_t, Command& out) {
  if (next_ >= script_.commands.size()) {
    out = Command{};
    return script_.end_result;
  }
  const ScriptCommand& c = script_.commands[next_++];
  out = Command{c.command, c.field, c.minimum, c.maximum, c.text};
  if (c.command == kCmdResult && c.field >= 56 && c.field <= 58) reprint_ = true;
  if (c.command == kCmdResult && c.field == 133) nsu_ = c.text;
  return 10000;
}

// The entry is built as pending with kind "script", and Journal::FindPayment skips that kind. The
// amount is 0 when the start amount could not be parsed.
std::optional<JournalEntry> ScriptDialogue::Approved() const {
  if (script_.end_result != 0 || reprint_) return std::nullopt;
  JournalEntry e;
  e.state = "pending";
  e.kind = "script";
  e.function = ctx_.function;
  e.document = ctx_.document;
  e.fiscal_date = ctx_.fiscal_date;
  e.fiscal_time = ctx_.fiscal_time;
  e.nsu = nsu_;
  e.cents = ctx_.cents.value_or(0);
  return e;
}

}  // namespace lumora::sim
