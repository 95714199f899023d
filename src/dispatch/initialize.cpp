// Route "/initialize": makes sure, inside a live session, that the TEF
// component is initialised for the CliSiTef library. Runs on the requesting
// connection's thread; the library is touched only when it is not initialised.
#include <exception>

#include "dispatch/error_texts.h"
#include "dispatch/routes.h"
#include "wire/json_writer.h"

namespace lumora {

void InitializeSiTef(const TRouteContext& ctx, const TClientRequest& pRequest) {
  TClientChannel* const pIdContext = pRequest.channel;
  try {
    // The slot keeps another connection's operation from running on a
    // library that is being initialised (and tells this request when one runs).
    ctx.slot.WithTefOperation(pIdContext, [&ctx] {
      RequireSettled(ctx);
      ctx.port.EnsureInitialised();
    });
    SendClientMessage(pIdContext, 
        TJsonWriter().Add("type", "initialize").Add("message", "Inicializado com sucesso.").ToString());
  } catch (const std::exception& e) {
    SendClientMessage(pIdContext, FormatErrorMessage(std::string(Prefix(kErrInitialize)) + e.what()));
  }
}

}  // namespace lumora
