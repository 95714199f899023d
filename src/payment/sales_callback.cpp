// Registration of an approved operation with the sales API: the result
// message is POSTed to the session's callback URL with the service's signed
// token, and the payment id of the answer is written into the result. Only a
// registration that succeeded lets the operation be confirmed (result.cpp).
// Runs synchronously on the operation's thread while the library waits.
#include <exception>
#include <optional>

#include "metrics/metrics.h"
#include "payment/tef_operation.h"
#include "payment/payment.h"
#include "payment/fields.h"
#include "wire/json_writer.h"
#include "sales_api/rest.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/guid.h"
#include "platform/strings.h"
#include "platform/numbers.h"
#include "token/jwt.h"

namespace lumora {

namespace {
const std::string kLogPrefix = "Erro ao registrar transação na API: ";
}  // namespace

bool TPayment::PostSalesCallback(TOutcome& Result) {
  const TSaleContext& sale = sale_;
  std::string base = sale.fCallbackURL;
  if (!base.empty() && base.back() != '/') base += '/';
  const int64_t empresa = sale.fEmpresa_Id;
  auto registered = [&](int64_t payment_id) { Result.SetRegistration(payment_id, empresa); };

  TRestResponse response;
  const int64_t call_started = Clock::Get().MonotonicMs();
  auto count_call = [&](std::optional<std::string> failure) {
    ServiceMetrics().SalesApiCall(static_cast<double>(Clock::Get().MonotonicMs() - call_started) / 1000.0,
                                  std::move(failure));
  };
  try {
    // Session start refuses such URLs; checked again so that no path sends a
    // registration elsewhere.
    if (std::string problem = registrar_.UrlProblem(Trim(base)); !problem.empty()) throw ERestRequestError(problem);
    const TTokenKey& key = registrar_.key;
    if (!key.usable) throw ERestRequestError(std::string(kErrNoTokenKey) + " " + key.problem);
    std::optional<TRegistrationClaims> claims;
    if (registrar_.token_claims) {
      const std::optional<Guid> jti = NewGuid();
      if (!jti) throw ERestRequestError("Não foi possível gerar o identificador do token de registro.");
      claims = TRegistrationClaims{LocalToUnix(Clock::Get().Now()), GuidToString(*jti), sale.fVenda_Id};
    }
    const std::string url = base + "v1/sales/tef/callback/" + RegistrationToken(key.key, claims);
    response = ExecuteRestRequest(TRestMethod::rmPOST, url, {}, JsonWrite(Result.Wire()), RestTimeoutMs(),
                                  registrar_.security);
  } catch (const std::exception& e) {
    const auto* rest = dynamic_cast<const ERestRequestError*>(&e);
    const TRestFailure kind = rest ? rest->Kind() : TRestFailure::Transport;
    count_call(kind == TRestFailure::Timeout ? "timeout" : kind == TRestFailure::Tls ? "tls" : "transport");
    operation_.GravaLog(kLogPrefix + e.what());
    operation_.State().SetReason({kReasonSalesApi, std::nullopt, e.what()});
    registered(0);
    operation_.GravaLog(JsonWrite(Result.Wire()));
    try {
      operation_.SendOperationError(std::string(Prefix(kErrRegistration)) + e.what());
    } catch (const std::exception&) {
      // The front end has gone; the undo goes ahead all the same.
    }
    return false;
  }

  std::optional<TJson> body = ParseJsonObject(response.Content);
  if (response.StatusCode >= 200 && response.StatusCode <= 204) {
    int64_t payment_id = 0;
    if (body && body->contains("data")) {
      std::string text = GetFieldValue(*body, "data");
      std::optional<int64_t> id = ParseInt(text);
      if (!id) {
        // Without a usable payment id the sale cannot be matched: treat it
        // as a failed registration, so the operation is undone.
        operation_.GravaLog(kLogPrefix + "Code: " + std::to_string(response.StatusCode) +
                     " - Resposta sem id de pagamento válido: " + JsonWrite((*body)["data"]));
        operation_.State().SetReason({kReasonSalesApi, response.StatusCode, "Resposta sem id de pagamento válido"});
        registered(0);
        count_call("no_id");
        return false;
      }
      payment_id = *id;
    }
    registered(payment_id);
    count_call(std::nullopt);
    return true;
  }
  count_call(response.StatusCode >= 500 ? "http_5xx" : "http_4xx");

  std::string detail;
  std::string partner_text = response.StatusText;
  if (body && body->contains("message")) {
    partner_text = GetFieldValue(*body, "message");
    detail = "Code: " + std::to_string(response.StatusCode) + " - Message: " + partner_text;
  } else {
    detail = std::to_string(response.StatusCode) + " - " + response.StatusText;
  }
  operation_.State().SetReason({kReasonSalesApi, response.StatusCode, partner_text});
  operation_.GravaLog(kLogPrefix + EscapeLogText(detail));  // the partner's text
  registered(0);
  return false;
}

}  // namespace lumora
