/*
 * Sets up the data module and hands out its parts. The constructor configures the TEF component
 * (log file, application identity, status wait), then builds the port over it and points the
 * operation at that port. Context gives route handlers references to the members. Bind gives each
 * connection that claims the slot its routing callback, the journal and a sales API registrar.
 */
#include "dispatch/dm_sitef.h"

#include "dispatch/error_texts.h"
#include "dispatch/tef_log.h"
#include "payment/clisitef_port.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace lumora {

TDmSitef::TDmSitef(TServiceHost& host, const TTefPortFactory& port) : FHost(host) { DataModuleCreate(port); }

TDmSitef::~TDmSitef() { DataModuleDestroy(); }

void TDmSitef::DataModuleCreate(const TTefPortFactory& port) {
  fArqLogTEF = PrepareTefLogFile(ExeDir(), Clock::Get().Now());
  FKaCliSiTef.SetTelevenda(false);
  FKaCliSiTef.Identificacao().SetNomeAplicacao("Nimbo XE2");
  FKaCliSiTef.Identificacao().SetVersaoAplicacao("1.0.12");
  FKaCliSiTef.Identificacao().SetSoftwareHouse("Tornavia");
  FKaCliSiTef.Identificacao().SetRazaoSocial("Tornavia transportes");
  FKaCliSiTef.SetEsperaSTS(7);
  FKaCliSiTef.SetArqLOG(fArqLogTEF);
  // An empty factory means the default CliSiTef port; a test's factory can supply its own port
  // over the same component and operation.
  FPort = port ? port(FKaCliSiTef, FOperation) : std::make_unique<TCliSiTefPort>(FKaCliSiTef, FOperation);
  // Must follow the line above, since the port only exists once it has been made.
  FOperation.UsePort(*FPort);
}

// Kept as the documented counterpart of DataModuleCreate: the members free
// what they own (the session list, the port, the journal) by themselves, so
// nothing is left for it to do.
void TDmSitef::DataModuleDestroy() {}

// Holds references, not copies, so a context is valid only while this data module lives.
TRouteContext TDmSitef::Context() {
  return TRouteContext{FHost, FSessionList, FSlot, *FPort, FOperation, FJournal, FTokenKeys, FSettleNeeded};
}

size_t TDmSitef::PurgeExpiredSessions() { return FSessionList.PurgeExpired(Clock::Get().Now()); }

void TDmSitef::LoadSecuritySettings() {
  FTokenKeys.Load(FHost.iniConfig(), [this](const std::string& line) { FHost.WriteServiceLog(line); });
}

TOperationBinding TDmSitef::Bind(TClientChannel* owner) {
  TOperationBinding binding;
  binding.channel = owner;
  binding.route_elsewhere = [this](const std::string& text, TClientChannel* channel) { RouteTargeting(text, channel); };
  binding.journal = &FJournal.Get();
  // Built anew at every claim, so settings or key changes apply from the next operation on.
  binding.registrar = SalesApiRegistrar(FHost.iniConfig(), FTokenKeys);
  return binding;
}

}  // namespace lumora
