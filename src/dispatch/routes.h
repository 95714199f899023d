#pragma once
// The route handlers of the service and what they work with. The router
// (router.cpp) finds a message's route in its table, checks its session and
// "type", and calls the route's handler with the request and a
// TRouteContext: references to the pieces the data module owns, built for
// that one call. Handlers run on the thread of the connection that sent the
// request and answer on it (SendClientMessage); every piece in the context
// guards itself, so several connections may route at once.
#include <atomic>
#include <memory>
#include <string>

#include "dispatch/client_request.h"
#include "dispatch/operation_slot.h"
#include "dispatch/service_host.h"
#include "dispatch/session.h"
#include "journal/journal.h"
#include "payment/fields.h"
#include "payment/tef_operation.h"
#include "payment/tef_port.h"
#include "platform/datetime.h"
#include "wire/json_message.h"

namespace lumora {

class TServiceJournal;
class TTokenKeys;

struct TRouteContext {
  TServiceHost& host;         // log, settings, print queue
  TSessionList& sessions;
  TOperationSlot& slot;       // the one TEF operation of the service
  TTefPort& port;             // the TEF library
  TTefOperation& operation;   // the operation in progress (its notices)
  TServiceJournal& journal;   // the operation journal, opened on first use
  TTokenKeys& keys;           // the installation's token keys
  // Interrupted operations may wait to be settled: nothing but settling
  // touches the library's pending transactions until it has run.
  std::atomic<bool>& settle_needed;

  void Log(const std::string& text) const { host.WriteServiceLog(text); }
};

// Sends one text message to a connection (a request's reply); nothing
// without one.
inline void SendClientMessage(TClientChannel* channel, const std::string& text) {
  if (channel) channel->SendClientMessage(text);
}
// A new GUID as upper-case text; empty when the system gives none.
std::string GenerateUUID();

// ---- Sessions (sessions.cpp) ----
// A session expires this long after its start; use does not renew it.
inline constexpr int kSessionLifetimeSeconds = 1800;
// "/session/start": checks the token, sets the TEF library up from its
// claims and opens a session. Answers the client itself; what it lets
// escape is the router's business.
void CreateSession(const TRouteContext& ctx, const TClientRequest& request);
// "/session/finish".
void FinishSession(const TRouteContext& ctx, const TClientRequest& request);
// The router's session check: the live session the request names, else
// null after answering the client on channel. The session stays valid while
// it is held, even if it is finished or expires meanwhile elsewhere.
std::shared_ptr<TSession> ValidateSession(const TRouteContext& ctx, const TJson& content, TClientChannel* channel);
// local time as "yyyy-mm-ddThh:nn:ss.zzzZ" in UTC.
std::string DateTimeToUTCISO(TDateTime value);

// ---- The library's state (initialize.cpp, pinpad.cpp, settling.cpp) ----
// "/initialize".
void InitializeSiTef(const TRouteContext& ctx, const TClientRequest& request);
// "/pinpad/status": a TEF operation of its own; no answer while another runs.
void CheckPinpad(const TRouteContext& ctx, const TClientRequest& request);
// Settles every operation the journal read back as interrupted (a crash
// stopped it), by what the library still holds for it. At the first session
// start after a start, with the slot held; again at later ones while any is
// left that the library refused.
void SettleInterruptedOperations(const TRouteContext& ctx);
// Throws kErrSettlePending while what a stop left is not settled: nothing
// else may call the library until then.
void RequireSettled(const TRouteContext& ctx);

// ---- The payment (transaction.cpp) ----
// "/transaction": a payment, a cancellation of an earlier payment or a
// receipt reprint, run on this thread with the slot held. Sends the failure
// result when the operation ends without a concluded transaction; no reply
// while another operation runs, unless the request has an id.
void StartTransaction(const TRouteContext& ctx, const TClientRequest& request);
// "/transaction/cancel" (type "cancellation"): the operation in progress
// takes it at its next poll while the current step allows one. Never answers.
void CancelTransactionInProgress(const TRouteContext& ctx, const TClientRequest& request);

// ---- Other routes ----
// "/version" (version.cpp, no session): the installed version of the
// service or the TEF library; an announced newer one is recorded in the
// settings file.
void CheckFileVersion(const TRouteContext& ctx, const TClientRequest& request);
// "/transaction/status" (journal_ops.cpp): answered from the journal alone,
// never waiting for the TEF operation.
void TransactionStatus(const TRouteContext& ctx, const TClientRequest& request);
// "/diagnosis" (diagnosis_route.cpp): whether this lane can take a payment;
// every check bounded in time, none moving money.
void Diagnosis(const TRouteContext& ctx, const TClientRequest& request);
// "/print" (print_route.cpp, no session): queues a Base64 PDF on the
// service's print queue. Answers failures only.
void Print(const TRouteContext& ctx, const TClientRequest& request);

}  // namespace lumora
