// The router: one client message in, parsed once, the handler of its route
// called with the request (the parsed message, its connection, its session)
// and the route context, every answer out through SendClientMessage to that
// connection.
#include <exception>
#include <string_view>

#include "dispatch/dm_sitef.h"
#include "dispatch/error_texts.h"
#include "dispatch/routes.h"

namespace lumora {

namespace {

// Whether a route needs a live session before its handler runs.
enum class TSessionRule { Required, NotRequired, RequiredUnlessConfirmation };

using THandler = void (*)(const TRouteContext& ctx, const TClientRequest& request);
// The "/transaction" routes run on the data module, the payment's host.
using TPaymentHandler = void (*)(TDmSitef& dm, const TClientRequest& request);

struct TRouteEntry {
  std::string_view route;
  TSessionRule session;
  // The "type" the route takes, checked before its handler runs; empty when
  // the handler reads "type" itself.
  std::string_view type;
  // The error reply to another "type"; null: such a request is ignored.
  const char* type_error;
  // The route's handler: one of the two.
  THandler handler;
  TPaymentHandler payment;
  // The error reply to anything the handler lets escape; null: its own text.
  const char* failure_text = nullptr;
};

using R = TSessionRule;

// Every route of the service. A route outside the table needs a session and
// then gets no answer.
constexpr TRouteEntry kRouteTable[] = {
    {"/session/start", R::NotRequired, "", nullptr, CreateSession, nullptr, kErrBadSessionData},
    {"/session/finish", R::Required, "session", kErrFinishType, FinishSession, nullptr},
    {"/initialize", R::Required, "initialize", kErrInitializeType, InitializeSiTef, nullptr},
    {"/pinpad/status", R::Required, "status", kErrPinpadType, CheckPinpad, nullptr},
    {"/version", R::NotRequired, "version", kErrVersionType, CheckFileVersion, nullptr},
    {"/transaction", R::RequiredUnlessConfirmation, "", nullptr, nullptr,
     [](TDmSitef& dm, const TClientRequest& r) { dm.StartTransaction(r); }},
    {"/transaction/cancel", R::Required, "cancellation", nullptr, nullptr,
     [](TDmSitef& dm, const TClientRequest& r) { dm.CancelTransactionInProgress(r.json); }},
    {"/transaction/status", R::Required, "status", kErrStatusType, TransactionStatus, nullptr},
    {"/diagnosis", R::Required, "diagnosis", kErrDiagnosisType, Diagnosis, nullptr},
    {"/print", R::NotRequired, "", nullptr, Print, nullptr},
};

const TRouteEntry* FindRoute(std::string_view route) {
  for (const TRouteEntry& entry : kRouteTable)
    if (entry.route == route) return &entry;
  return nullptr;
}

}  // namespace

void TDmSitef::RouteTargeting(const std::string& pContent, TClientChannel* pIdContext) {
  std::optional<TJson> json = ParseJsonObject(pContent);
  if (!json) return;  // not a JSON object: no answer
  TClientRequest request{std::move(*json), pIdContext, nullptr};
  const TJson& message = request.json;
  const TRouteContext ctx = Context();
  const TRouteEntry* entry = nullptr;
  try {
    entry = FindRoute(lumora::GetFieldValue(message, "route"));
    const TSessionRule rule = entry ? entry->session : TSessionRule::Required;
    bool needs_session = rule == TSessionRule::Required;
    if (rule == TSessionRule::RequiredUnlessConfirmation)
      needs_session = lumora::GetFieldValue(message, "type") != "confirmation";

    if (needs_session && !(request.session = ValidateSession(ctx, message, pIdContext))) return;
    if (!entry) return;
    if (!entry->type.empty() && lumora::GetFieldValue(message, "type") != entry->type) {
      if (entry->type_error) SendClientMessage(pIdContext, lumora::FormatErrorMessage(entry->type_error));
      return;
    }
    if (entry->handler) entry->handler(ctx, request);
    else entry->payment(*this, request);
  } catch (const std::exception& e) {
    SendClientMessage(pIdContext,
                      lumora::FormatErrorMessage(entry && entry->failure_text ? entry->failure_text : e.what()));
  }
}

void TDmSitef::RouteWhileOperationRuns(const std::string& text, TClientChannel* channel) {
  RouteTargeting(text, channel);
}

}  // namespace lumora
