// Route "/pinpad/status": asks the TEF library through the TEF port
// whether a PIN pad is connected. The question is a TEF operation of its own:
// it takes the service's one operation slot, so it never overlaps a payment
// or another check (on any connection), and a request that finds the slot
// taken gets no answer; the front end asks again later.
#include <exception>
#include <stdexcept>
#include <string>

#include "dispatch/error_texts.h"
#include "dispatch/routes.h"
#include "wire/json_writer.h"

namespace lumora {
namespace {

// What the front end is told of each answer; an answer the service does not
// know gives empty texts.
std::string StatusMessage(const TPinpadPresence& presence) {
  using S = TPinpadPresence::TState;
  std::string status, message;
  switch (presence.state) {
    case S::Disconnected: status = "disconnected", message = "Nenhum PinPad conectado"; break;
    case S::Connected: status = "connected", message = "PinPad conectado"; break;
    case S::Error: status = "error", message = "Erro na dll ou arquivo de configuração do PinPad"; break;
    case S::Unknown: break;
  }
  return TJsonWriter().Add("type", "status").Add("status", status).Add("message", message).ToString();
}

}  // namespace

void CheckPinpad(const TRouteContext& ctx, const TClientRequest& pRequest) {
  TClientChannel* const pIdContext = pRequest.channel;
  TTefOperationSlot slot(ctx.slot, pIdContext);
  if (!slot.Claimed()) return;  // a payment or another check is running

  std::string reply;
  try {
    RequireSettled(ctx);
    reply = StatusMessage(ctx.port.PinpadStatus());
  } catch (const std::exception& e) {
    SendClientMessage(pIdContext, FormatErrorMessage(std::string(Prefix(kErrPinpad)) + e.what()));
    return;
  }
  SendClientMessage(pIdContext, reply);
}

}  // namespace lumora
