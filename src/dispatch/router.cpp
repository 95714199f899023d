// The router: one client message in, parsed once, the handler of its route
// called with the parsed request, every answer out through SendClientMessage.
#include <exception>
#include <string_view>

#include "dispatch/dm_sitef.h"
#include "dispatch/error_texts.h"

namespace lumora {

namespace {

// Whether a route needs a live session before its handler runs.
enum class TSessionRule { Required, NotRequired, RequiredUnlessConfirmation };

using THandler = void (*)(TDmSitef& dm, const TJson& request, TSession* session, TClientChannel* channel);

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
    {"/session/start", R::NotRequired, "", nullptr,
     [](TDmSitef& dm, const TJson& j, TSession*, TClientChannel* c) { dm.CreateSession(j, c); },
     kErrBadSessionData},
    {"/session/finish", R::Required, "session", kErrFinishType,
     [](TDmSitef& dm, const TJson& j, TSession* s, TClientChannel*) { dm.FinishSession(j, s); }},
    {"/initialize", R::Required, "initialize", kErrInitializeType,
     [](TDmSitef& dm, const TJson& j, TSession* s, TClientChannel*) { dm.InitializeSiTef(j, s); }},
    {"/pinpad/status", R::Required, "status", kErrPinpadType,
     [](TDmSitef& dm, const TJson& j, TSession* s, TClientChannel*) { dm.CheckPinpad(j, s); }},
    {"/version", R::NotRequired, "version", kErrVersionType,
     [](TDmSitef& dm, const TJson& j, TSession* s, TClientChannel*) { dm.CheckFileVersion(j, s); }},
    {"/transaction", R::RequiredUnlessConfirmation, "", nullptr,
     [](TDmSitef& dm, const TJson& j, TSession* s, TClientChannel*) { dm.StartTransaction(j, s); }},
    {"/transaction/cancel", R::Required, "cancellation", nullptr,
     [](TDmSitef& dm, const TJson& j, TSession*, TClientChannel*) { dm.CancelTransactionInProgress(j); }},
    {"/transaction/status", R::Required, "status", kErrStatusType,
     [](TDmSitef& dm, const TJson& j, TSession* s, TClientChannel*) { dm.TransactionStatus(j, s); }},
    {"/diagnosis", R::Required, "diagnosis", kErrDiagnosisType,
     [](TDmSitef& dm, const TJson& j, TSession* s, TClientChannel*) { dm.Diagnosis(j, s); }},
    {"/print", R::NotRequired, "", nullptr,
     [](TDmSitef& dm, const TJson& j, TSession* s, TClientChannel*) { dm.Print(j, s); }},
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
  const TRouteEntry* entry = nullptr;
  try {
    entry = FindRoute(GetFieldValue(*json, "route"));
    const TSessionRule rule = entry ? entry->session : TSessionRule::Required;
    bool needs_session = rule == TSessionRule::Required;
    if (rule == TSessionRule::RequiredUnlessConfirmation) needs_session = GetFieldValue(*json, "type") != "confirmation";

    TSession* session = nullptr;
    if (needs_session && !ValidateSession(*json, session)) return;
    if (!entry) return;
    if (!entry->type.empty() && GetFieldValue(*json, "type") != entry->type) {
      if (entry->type_error) SendClientMessage(FormatErrorMessage(entry->type_error));
      return;
    }
    entry->handler(*this, *json, session, pIdContext);
  } catch (const std::exception& e) {
    SendClientMessage(FormatErrorMessage(entry && entry->failure_text ? entry->failure_text : e.what()));
  }
}

void TDmSitef::RouteCancellation(const TJson& json) {
  if (GetFieldValue(json, "type") == FindRoute("/transaction/cancel")->type) CancelTransactionInProgress(json);
}

}  // namespace lumora
