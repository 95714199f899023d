// Route "/transaction": reads the request (payment/payment_request.h),
// answers a request the journal knows, claims the one TEF operation of the
// service, waits for nothing a crash left unsettled, and runs the payment
// (RunPayment, payment/payment.h) for the sale of the requesting session: a
// payment, a cancellation of an earlier payment or a receipt reprint. Runs
// on the requesting connection's thread, which the payment's run blocks
// for the whole operation.
#include <exception>
#include <optional>

#include "dispatch/dm_sitef.h"
#include "dispatch/error_texts.h"
#include "payment/payment.h"
#include "payment/payment_request.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/settings.h"

namespace lumora {

void TDmSitef::StartTransaction(const TClientRequest& pRequest) {
  TSession* const pSession = pRequest.Session();
  std::optional<TPaymentRequest> req;
  try {
    req = ReadPaymentRequest(pRequest.json, MaxTransactionValue(FHost.iniConfig()));
  } catch (const std::exception& e) {
    SendClientMessage(pRequest.channel, FormatErrorMessage(e.what()));
    return;
  }
  if (!req) return;  // a late answer to a prompt
  const TOperationKindRow& kind = req->Row();

  // One TEF operation in the service: a request that finds one running is
  // ignored and must not touch the context of the running one.
  TTefOperationSlot slot(*this, pRequest.channel);
  // A request with an id is answered even when it starts nothing: the
  // journal knows it, or another operation runs.
  if (req->request_id && AnswerFromJournal(pRequest.channel, JournalCompany(pSession), *req->request_id, kind.type,
                                           req->operation, req->amount.Raw(), slot.Claimed()))
    return;
  if (!slot.Claimed()) return;
  // The library undoes what it holds pending when a function starts: what a
  // stop left there is settled first (at a session start), never undone
  // blindly; with a journal that cannot be read it cannot even be known.
  if (FSettleNeeded) {
    SendClientMessage(pRequest.channel, FormatErrorMessage(Journal().Known(LocalToUnix(Clock::Get().Now())) ? kErrSettlePending : kErrJournal));
    return;
  }

  // The operation works for the sale of the session that asked for it (a
  // "sale_id" becomes that session's); a direct call without a session
  // works for the last sale.
  if (kind.names_sale && req->sale_id && pSession) pSession->SetSaleId(*req->sale_id);
  TSaleContext sale = pSession ? pSession->SaleContext() : SaleContext();
  if (!pSession && kind.names_sale && req->sale_id) sale.fVenda_Id = *req->sale_id;
  // The registrar was bound with the slot (BeginTefOperation).
  if (!RunPayment(FOperation, *req, sale, ReadSettingInt(FHost.iniConfig(), "orphan_timeout_seconds") * 1000))
    SendClientMessage(pRequest.channel, FormatErrorMessage(kErrJournal));
}

// A cancellation of the operation in progress: any connection's thread (a
// prompt takes one read on the operation's own connection itself); the
// operation's next interruption poll acts on it (payment/cancellation.cpp).
void TDmSitef::CancelTransactionInProgress(const TJson& /*pContent*/) {
  GravaLog("Entrou no cancelamento.");
  if (FOperation.State().RequestCancel()) {
    GravaLog("Setou no cancelamento = true");
  } else {
    GravaLog("Não pode cancelar");
  }
}

}  // namespace lumora
