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

// The driver's answers and what the front end is told; any other answer
// gives empty texts.
struct TPinpadStatus {
  const char* answer;
  const char* status;
  const char* message;
};

constexpr TPinpadStatus kPinpadStatuses[] = {
    {"Nenhum PINPAD conectado...", "disconnected", "Nenhum PinPad conectado"},
    {"PINPAD conectado com sucesso...", "connected", "PinPad conectado"},
    {"Erro na DLL ou arquivo .INI do PINPAD", "error", "Erro na dll ou arquivo de configuração do PinPad"},
};

std::string StatusMessage(const std::string& answer) {
  std::string status, message;
  for (const TPinpadStatus& s : kPinpadStatuses) {
    if (answer == s.answer) {
      status = s.status;
      message = s.message;
    }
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
