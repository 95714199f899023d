// Route "/diagnosis": gathers what each check of diagnosis.h looks at from
// the data module and the settings, runs the network checks side by side (so
// the answer comes within 5 s whatever the network does) and answers.
#include <ctime>
#include <exception>
#include <future>
#include <string>
#include <vector>

#include "dispatch/diagnosis.h"
#include "dispatch/journal_ops.h"
#include "dispatch/routes.h"
#include "dispatch/security_settings.h"
#include "dispatch/tef_library.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/strings.h"

namespace lumora {

void Diagnosis(const TRouteContext& ctx, const TClientRequest& pRequest) {
  TSession* const pSession = pRequest.Session();
  TIniFile& ini = ctx.host.iniConfig();

  // What the network checks need, read before they start.
  const std::string tls_host = ReadSettingString(ini, "tls_gateway_host");
  // The gateway this request's own session set the library up for.
  const bool tls = pSession && pSession->FTLSConnection;
  const TGatewayAddress gateway = TefGatewayAddress(AnsiToUtf8(ctx.port.GatewayAddress()), tls, tls_host);
  const std::string callback_url = pSession ? pSession->SaleContext().fCallbackURL : std::string();
  const TRestSecurity security = SalesApiSecurity(ini);
  const std::string printer = ReadSettingString(ini, "printer");

  auto gateway_check = std::async(std::launch::async, [&] { return CheckTefGateway(gateway, kDiagnosisNetworkMs); });
  auto sales_check =
      std::async(std::launch::async, [&] { return CheckSalesApi(callback_url, security, kDiagnosisNetworkMs); });
  auto printer_state = std::async(std::launch::async, [&] {
    return Trim(printer).empty() ? TPrinterState{} : QueryPrinter(printer, kDiagnosisNetworkMs);
  });

  // The same question as "/pinpad/status", as a TEF operation of its own; an
  // operation in progress is using the PIN pad, and is not disturbed.
  TDiagnosisCheck pinpad{"pinpad", false, ""};
  {
    TTefOperationSlot slot(ctx.slot, pRequest.channel);
    if (!slot.Claimed()) {
      pinpad = {"pinpad", true, "operação TEF em andamento: PIN pad em uso, não consultado"};
    } else {
      try {
        RequireSettled(ctx);
        const TPinpadPresence presence = ctx.port.PinpadStatus();
        pinpad = {"pinpad", presence.state == TPinpadPresence::TState::Connected, presence.answer};
      } catch (const std::exception& e) {
        pinpad = {"pinpad", false, e.what()};
      }
    }
  }

  const TTefPort::TLibrary library = ctx.port.Library();
  std::string library_path = library.path;
  if (library_path.empty()) {
    const TTefLibraryFile configured = ConfiguredTefLibrary(&ini);
    library_path = configured.folder + configured.name;
  }
  const bool loaded = library.loaded;
  const std::optional<TFileVersion> version = ReadFileVersion(library_path);

  std::vector<TDiagnosisCheck> checks;
  // Only the project's own files carry its version note, and the only one of
  // them that can sit where the TEF library goes is the stand-in.
  const bool stand_in = version.has_value();
  checks.push_back(CheckTefLibrary(library_path, loaded, version ? FormatVersion(*version) : std::string(), stand_in));
  checks.push_back(pinpad);
  checks.push_back(gateway_check.get());
  checks.push_back(sales_check.get());
  TOperationJournal& journal = ctx.journal.Get();
  checks.push_back(CheckJournal(ExeDir() + "Journal/", journal.Ready(LocalToUnix(Clock::Get().Now())), journal.Size()));
  checks.push_back(CheckPrint(printer, printer_state.get()));
  checks.push_back(CheckCertificate(ExeDir() + "Certificado/server_cert.pem", std::time(nullptr)));
  checks.push_back(CheckSettings(ini, ctx.keys.Current().builtin, EveryOriginAdmitted(ReadAllowedOrigins(ini))));
  SendClientMessage(pRequest.channel, DiagnosisReply(checks));
}

}  // namespace lumora
