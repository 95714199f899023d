// The outcome of an approved TEF operation: the "result" message with one
// entry per pending response and its receipt copies, registered with the
// sales API, then confirmed in the TEF library (or undone when the
// registration failed) and sent to the front end; and the single receipt
// copies the component asks to print ("receipt"). Runs on the operation's
// thread, inside CRT, before the library is told the decision.
#include <exception>

#include "payment/fields.h"
#include "tef/base/card_mask.h"
#include "payment/tef_operation.h"
#include "payment/payment.h"
#include "journal/journal.h"
#include "wire/json_writer.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/strings.h"

namespace lumora {

namespace {

const char* const kApprovedMessage = "Transação TEF concluída com sucesso.";
const char* const kNotDoneMessage = "Transação TEF não realizada.";
const char* const kNotConfirmedMessage = "Ocorreu um erro durante o processo, a transação TEF não será confirmada.";

TJson Lines(const std::vector<std::string>& ansi_lines) {
  TJson lines = TJson::array();
  for (const std::string& l : ansi_lines) lines.push_back(AnsiToUtf8(l));
  return lines;
}

TJson ReceiptCopies(const TKaCliSiTefResp& r) {
  TJson copies = TJson::array();
  if (!r.ImagemComprovante1aVia().empty())
    copies.push_back(TJson{{"copy_number", 1}, {"data", Lines(r.ImagemComprovante1aVia())}});
  if (!r.ImagemComprovante2aVia().empty())
    copies.push_back(TJson{{"copy_number", 2}, {"data", Lines(r.ImagemComprovante2aVia())}});
  return copies;
}

// The host's transaction time (local) in UTC, without fraction.
std::string UtcText(TDateTime local) {
  int64_t offset = Clock::Get().UtcOffsetSeconds(local);
  return FormatDateTime("yyyy-mm-dd'T'hh:nn:ss'Z'", local - static_cast<double>(offset) / 86400.0);
}

// The card number as the result, the journal and the log keep it. The
// library gives it masked (first six and last four digits); one that comes
// whole is masked here all the same. A shorter text ("1234") is no card
// number in clear and stays as it came.
std::string CardNumberShown(const std::string& text) {
  size_t digits = 0;
  for (char c : text) digits += c >= '0' && c <= '9';
  return digits >= 13 ? MascararNumeroCartao(text) : text;
}

}  // namespace

TOperationState::TReason TTefOperation::FailureReason() {
  std::optional<TOperationState::TReason> r = FState.Reason();
  if (!r) r = TOperationState::TReason{kReasonLibrary, std::nullopt, FState.LibraryText()};
  return *r;
}

// Money moved when the library hands back a payment modality (field 100)
// and a transaction number of the host (NSU, field 133 or 134): payments,
// PIX and cancellations carry both; reprints, the communication test and
// the PIN pad check carry neither.
static bool MoneyMoved(const TKaCliSiTefResp& R) {
  return !Trim(R.ModalidadePagto()).empty() && (!Trim(R.NSU()).empty() || !Trim(R.NSUComprovante()).empty());
}

TPayment::TResultKind TPayment::ResultKind(const TKaCliSiTefResp& R) {
  const std::string& indice = R.IndiceFPG_ECF();
  // A reprint request is a reprint whatever the menu it went through.
  if (operation_.Request().Row().always_reprint || indice == "113" || indice == "114") return TResultKind::Reprint;
  if (!MoneyMoved(R)) return TResultKind::Other;
  // A cancellation reached through the administrative menu names the
  // cancelled transaction (field 516) without the request saying so.
  if (operation_.Port().CancellingTransaction() || !Trim(R.NSUTransacaoCancelada()).empty())
    return TResultKind::Cancellation;
  return TResultKind::Payment;
}

TJson TPayment::ResultEntry(const TKaCliSiTefResp& R) {
  auto text = [](const std::string& ansi) { return AnsiToUtf8(ansi); };
  TJson entry = TJson::object();
  entry["sale_id"] = sale_.fVenda_Id;
  const std::string when = UtcText(R.DataHoraTransacaoHost());
  const TResultKind kind = ResultKind(R);
  if (kind == TResultKind::Reprint || kind == TResultKind::Other) {
    entry["operation"] = kind == TResultKind::Reprint ? "reprint" : "administrative";
    entry["receipt"] = ReceiptCopies(R);
    return entry;
  }
  if (kind == TResultKind::Cancellation) {
    entry["operation"] = "cancellation";
    entry["operator"] = text(R.Rede());
    const std::string& nsu = operation_.Request().cancellation_nsu;
    entry["canceled_nsu"] = nsu.empty() ? text(R.NSUTransacaoCancelada()) : nsu;
  } else if (R.Debito() || R.Credito()) {
    entry["operation"] = R.Debito() ? "debit" : "credit";
    entry["card_number"] = CardNumberShown(text(R.NumeroCartao()));
    entry["operator"] = text(R.Rede());
  } else {
    entry["operation"] = "pix";
    entry["operator"] = text(R.Rede());
  }
  entry["payer_name"] = operation_.Request().payer_name;
  entry["institution"] = text(R.Instituicao());
  entry["payment_method_code"] = text(R.ModalidadePagto());
  entry["payment_method_description"] = text(R.ModalidadePagtoDescrita());
  entry["hash"] = text(R.CodigoHASH());
  entry["nsu_code"] = text(R.NSUComprovante());
  entry["authorization_code"] = text(R.CodigoAutorizacaoTransacao());
  entry["establishment_code"] = text(R.CodigoEstabelecimento());
  entry["number_of_installments"] = R.QtdParcelas();
  entry["transaction_value"] = R.ValorTotal().ToDouble();
  entry["transaction_date_time"] = when;
  entry["gateway"] = "Software Express";
  entry["receipt"] = ReceiptCopies(R);
  return entry;
}

void TPayment::KaCliSiTefDepoisConfirmarTransacoes(TKaCliSiTefRespostasPendentes& RespostasPendentes) {
  TOperationState& state = operation_.State();
  // From the approval on a cancellation can no longer take effect: one that
  // arrives now is refused (and logged so) instead of being taken and then
  // ignored, and the front end is told that the window has closed.
  const bool could_cancel = state.CloseCancelWindow();
  if (state.Cancelado()) {
    const TOutcome refused =
        TOutcome::Failure(TOutcomeStatus::Unauthorized, kNotDoneMessage, operation_.FailureReason());
    // Nobody will register this approval: undo it in the library at once
    // instead of leaving it pending there. This result is not the outcome:
    // the operation ends "canceled" (ConcludeOperation) once the library
    // returns, and front ends take the last result.
    RespostasPendentes.Clear();
    JournalStep(kStepApproved);
    operation_.Port().Confirm(false);
    JournalStep(kStepUndone);
    operation_.SendOperationMessage(JsonWrite(refused.Wire()));
    return;
  }
  if (could_cancel) {
    try {
      operation_.SendOperationMessage(
          TJsonWriter().Add("type", "can_cancel").Add("can_cancel", false).Add("final", true).ToString());
    } catch (const EClientChannelError&) {
      // The front end has gone; the registration and the decision go ahead.
    }
  }
  TJson data = TJson::array();
  // Only money that moved (and reprints) goes to the sales API; another
  // function of the library is confirmed and reported without it.
  bool to_register = false;
  while (RespostasPendentes.Count() > 0) {
    const TKaCliSiTefResp& R = RespostasPendentes.Objects(0);
    if (operation_.Request().Row().registers && ResultKind(R) != TResultKind::Other) to_register = true;
    data.push_back(ResultEntry(R));
    RespostasPendentes.Delete(0);
  }
  TOutcome result = TOutcome::Approval(kApprovedMessage, std::move(data));
  state.SetConcluido();

  // No journal line, no money step: each step's line is on disk before the
  // step is taken, so an operation cut short never reads as less than it
  // did. A line that cannot be written stops the money there and undoes it.
  bool undo = true;
  bool confirmed = false;
  auto journal_failed = [&state] { state.SetReason({kReasonJournal, std::nullopt, kErrJournal}); };
  if (!JournalStep(kStepApproved, &result)) {
    journal_failed();
  } else if (to_register && !PostSalesCallback(result)) {
    JournalStep(kStepRegistrationFailed, &result);
  } else if (to_register && !JournalStep(kStepRegistered, &result)) {
    journal_failed();
  } else if (!JournalStep(kStepConfirmed, &result)) {
    journal_failed();
  } else {
    undo = false;
    confirmed = operation_.Port().Confirm(true);
    // A confirmation that failed leaves the transaction undone at the TEF server.
    if (!confirmed) state.SetReason({kReasonConfirmation, std::nullopt, ""});
  }
  // Undoing moves no money, so it goes ahead even when its line cannot be
  // written: the journal then still reads a step at which money may have moved.
  if (!confirmed) JournalStep(kStepUndone, &result);
  if (undo) operation_.Port().Confirm(false);
  if (!confirmed) result.Undone(kNotConfirmedMessage, operation_.FailureReason());
  operation_.ClearCancellationNsu();
  operation_.SendOutcome(result);
}

void TTefOperation::KaCliSiTefComandaECFImprimeVia(TKaCliSiTefTipoRelatorio TipoRelatorio, int Via,
                                              const std::vector<std::string>& ImagemComprovante, int& RetornoECF) {
  (void)TipoRelatorio;
  try {
    SendOperationMessage(TJsonWriter()
                          .Add("type", "receipt")
                          .Add("copy_number", Via)
                          .AddStrings("data", ImagemComprovante)
                          .ToString());
  } catch (const std::exception&) {
    // A receipt that cannot be shown does not stop the operation.
  }
  RetornoECF = 1;
}

void TTefOperation::KaCliSiTefDepoisConfirmarTransacoes(TKaCliSiTefRespostasPendentes& RespostasPendentes) {
  if (FPayment) {
    FPayment->KaCliSiTefDepoisConfirmarTransacoes(RespostasPendentes);
    return;
  }
  // An approval the library concludes outside a "/transaction" (one it
  // recovered while starting up for a session, say) is journaled under an
  // id of the service's own before any money step; without that line its
  // money steps are refused and it is undone.
  const TOperationBinding binding = Binding();
  TPayment own(*this, binding.journal, binding.registrar, LastSale());
  TJournalEntry entry;
  entry.requestId = ServiceRequestId();
  entry.type = OperationKindRow(TOperationKind::Payment).type;
  own.RequireJournal(std::move(entry));
  own.KaCliSiTefDepoisConfirmarTransacoes(RespostasPendentes);
}

}  // namespace lumora
