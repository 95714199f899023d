// Route "/transaction": reads the request (payment/payment_request.h),
// answers a request the journal knows, claims the one TEF operation of the
// service, waits for nothing a crash left unsettled, and runs the payment
// (RunPayment, payment/payment.h) for the sale of the requesting session: a
// payment, a cancellation of an earlier payment or a receipt reprint. Runs
// on the requesting connection's thread, which the payment's run blocks
// for the whole operation. And "/transaction/cancel", from any connection.
#include <exception>
#include <optional>

#include "dispatch/client_text.h"
#include "dispatch/error_texts.h"
#include "dispatch/journal_ops.h"
#include "dispatch/routes.h"
#include "payment/payment.h"
#include "payment/payment_request.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/settings.h"

namespace lumora {

void StartTransaction(const TRouteContext& ctx, const TClientRequest& pRequest) {
  TSession* const pSession = pRequest.Session();
  std::optional<TPaymentRequest> req;
  try {
    req = ReadPaymentRequest(pRequest.json, MaxTransactionValue(ctx.host.iniConfig()));
  } catch (const std::exception& e) {
    SendClientMessage(pRequest.channel, FormatErrorMessage(e.what()));
    return;
  }
  if (!req) return;  // a late answer to a prompt
  const TOperationKindRow& kind = req->Row();

  // One TEF operation in the service: a request that finds one running is
  // ignored and must not touch the context of the running one.
  TTefOperationSlot slot(ctx.slot, pRequest.channel);
  // A request with an id is answered even when it starts nothing: the
  // journal knows it, or another operation runs. It sees the operations of
  // its session's company (of the last sale for a direct call without one).
  const int32_t company = (pSession ? pSession->SaleContext() : ctx.operation.LastSale()).fEmpresa_Id;
  if (req->request_id && AnswerFromJournal(ctx.journal.Get(), pRequest.channel, company, *req->request_id, kind.type,
                                           req->operation, req->amount.Raw(), slot.Claimed()))
    return;
  if (!slot.Claimed()) return;
  // The library undoes what it holds pending when a function starts: what a
  // stop left there is settled first (at a session start), never undone
  // blindly; with a journal that cannot be read it cannot even be known.
  if (ctx.settle_needed) {
    const bool known = ctx.journal.Get().Known(LocalToUnix(Clock::Get().Now()));
    SendClientMessage(pRequest.channel, FormatErrorMessage(known ? kErrSettlePending : kErrJournal));
    return;
  }

  // The operation works for the sale of the session that asked for it (a
  // "sale_id" becomes that session's); a direct call without a session
  // works for the last sale.
  if (kind.names_sale && req->sale_id && pSession) pSession->SetSaleId(*req->sale_id);
  TSaleContext sale = pSession ? pSession->SaleContext() : ctx.operation.LastSale();
  if (!pSession && kind.names_sale && req->sale_id) sale.fVenda_Id = *req->sale_id;
  // What the request does not name it takes from its session's earlier ones.
  if (pSession) pSession->CarryOver(*req);
  // The journal and the registrar were bound with the slot.
  if (!RunPayment(ctx.operation, *req, sale, ReadSettingInt(ctx.host.iniConfig(), "orphan_timeout_seconds") * 1000)) {
    SendClientMessage(pRequest.channel, FormatErrorMessage(kErrJournal));
    return;
  }
  if (pSession) pSession->Remember(*req);
}

// A cancellation of the operation in progress: any connection's thread (a
// prompt takes one read on the operation's own connection itself); the
// operation's next interruption poll acts on it (payment/cancellation.cpp).
void CancelTransactionInProgress(const TRouteContext& ctx, const TClientRequest& /*request*/) {
  ctx.Log("Entrou no cancelamento.");
  if (ctx.operation.State().RequestCancel()) {
    ctx.Log("Setou no cancelamento = true");
  } else {
    ctx.Log("Não pode cancelar");
  }
}

}  // namespace lumora
