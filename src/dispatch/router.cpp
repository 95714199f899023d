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

struct TRouteEntry {
  std::string_view route;
  TSessionRule session;
  // The "type" the route takes, checked before its handler runs; empty when
  // the handler reads "type" itself.
  std::string_view type;
  // The error reply to another "type"; null: such a request is ignored.
  const char* type_error;
  THandler handler;
  // The error reply to anything the handler lets escape; null: its own text.
  const char* failure_text = nullptr;
};

using R = TSessionRule;

// Every route of the service. A route outside the table needs a session and
// then gets no answer.
constexpr TRouteEntry kRouteTable[] = {
    {"/session/start", R::NotRequired, "", nullptr, CreateSession, kErrBadSessionData},
    {"/session/finish", R::Required, "session", kErrFinishType, FinishSession},
    {"/initialize", R::Required, "initialize", kErrInitializeType, InitializeSiTef},
    {"/pinpad/status", R::Required, "status", kErrPinpadType, CheckPinpad},
    {"/version", R::NotRequired, "version", kErrVersionType, CheckFileVersion},
    {"/transaction", R::RequiredUnlessConfirmation, "", nullptr, StartTransaction},
    {"/transaction/cancel", R::Required, "cancellation", nullptr, CancelTransactionInProgress},
    {"/transaction/status", R::Required, "status", kErrStatusType, TransactionStatus},
    {"/diagnosis", R::Required, "diagnosis", kErrDiagnosisType, Diagnosis},
    {"/print", R::NotRequired, "", nullptr, Print},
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
    entry = FindRoute(GetFieldValue(message, "route"));
    const TSessionRule rule = entry ? entry->session : TSessionRule::Required;
    bool needs_session = rule == TSessionRule::Required;
    if (rule == TSessionRule::RequiredUnlessConfirmation)
      needs_session = GetFieldValue(message, "type") != "confirmation";

    if (needs_session && !(request.session = ValidateSession(ctx, message, pIdContext))) return;
    if (!entry) return;
    if (!entry->type.empty() && GetFieldValue(message, "type") != entry->type) {
      if (entry->type_error) SendClientMessage(pIdContext, FormatErrorMessage(entry->type_error));
      return;
    }
    entry->handler(ctx, request);
  } catch (const std::exception& e) {
    SendClientMessage(pIdContext,
                      FormatErrorMessage(entry && entry->failure_text ? entry->failure_text : e.what()));
  }
}

}  // namespace lumora
