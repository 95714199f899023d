// Route "/initialize": makes sure, inside a live session, that the TEF
// component is initialised for the CliSiTef library. Runs on the requesting
// connection's thread; the library is touched only when it is not initialised.
#include <exception>

#include "dispatch/dm_sitef.h"
#include "dispatch/error_texts.h"
#include "wire/json_writer.h"

namespace lumora {

void TDmSitef::InitializeSiTef(const TClientRequest& pRequest) {
  TClientChannel* const pIdContext = pRequest.channel;
  try {
    // The slot keeps another connection's operation from running on a
    // library that is being initialised (and tells this request when one runs).
    WithTefOperation(pIdContext, [this] {
      RequireSettled();
      Port().EnsureInitialised();
    });
    SendClientMessage(pIdContext, 
        TJsonWriter().Add("type", "initialize").Add("message", "Inicializado com sucesso.").ToString());
  } catch (const std::exception& e) {
    SendClientMessage(pIdContext, FormatErrorMessage(std::string(Prefix(kErrInitialize)) + e.what()));
  }
}

}  // namespace lumora
