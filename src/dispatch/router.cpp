// The router: one client message in, handlers of the dispatch table called,
// every answer out through SendClientMessage.
#include <exception>

#include "dispatch/dm_sitef.h"

namespace lumora {

// The dispatch table in its order. The route handlers are written by their own
// work and plug in here (or through SetRouteHandler); a route without a
// handler gets no answer, like an unknown route.
std::vector<TDmSitef::TRouteEntry> DefaultRouteTable() {
  using R = TDmSitef::TSessionRule;
  return {
      {"/session/finish", R::Required, nullptr},                       // FinishSession
      {"/initialize", R::Required, nullptr},                           // InitializeSiTef
      {"/pinpad/status", R::Required, &TDmSitef::CheckPinpad},
      {"/version", R::NotRequired, &TDmSitef::CheckFileVersion},
      {"/transaction", R::RequiredUnlessConfirmation, &TDmSitef::StartTransaction},
      {"/transaction/cancel", R::Required,
       [](TDmSitef& dm, const std::string& pContent, TSession*) { dm.CancelTransactionInProgress(pContent); }},
      {"/print", R::NotRequired, &TDmSitef::Print},
  };
}

bool TDmSitef::SetRouteHandler(const std::string& route, TRouteHandler handler) {
  for (auto& entry : FRouteTable) {
    if (entry.route == route) {
      entry.handler = std::move(handler);
      return true;
    }
  }
  return false;
}

void TDmSitef::RouteTargeting(const std::string& pContent, TClientChannel* pIdContext) {
  std::optional<TJson> json = ParseJsonObject(pContent);
  if (!json) return;  // not a JSON object: no answer
  try {
    std::string route = GetFieldValue(*json, "route");

    if (route == "/session/start") {
      try {
        if (OnCreateSession) OnCreateSession(pContent, pIdContext);
      } catch (const std::exception&) {
        SendClientMessage(FormatErrorMessage("Dados de sessão inválidos."));
      }
      return;
    }

    // Routes outside the table need the session check too.
    TSessionRule rule = TSessionRule::Required;
    for (const auto& entry : FRouteTable)
      if (entry.route == route) rule = entry.session;
    bool needs_session = rule == TSessionRule::Required;
    if (rule == TSessionRule::RequiredUnlessConfirmation) needs_session = GetFieldValue(*json, "type") != "confirmation";

    TSession* session = nullptr;
    if (needs_session) {
      if (!OnValidateSession || !OnValidateSession(pContent, session)) return;
    }
    DispatchRoute(route, pContent, session);
  } catch (const std::exception& e) {
    SendClientMessage(FormatErrorMessage(e.what()));
  }
}

void TDmSitef::DispatchRoute(const std::string& route, const std::string& pContent, TSession* pSession) {
  for (const auto& entry : FRouteTable)
    if (entry.route == route && entry.handler) entry.handler(*this, pContent, pSession);
}

}  // namespace lumora
