#include "dispatch/dm_sitef.h"
#include "payment/clisitef_port.h"
#include "dispatch/error_texts.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "wire/json_writer.h"
#include "platform/clock.h"
#include "platform/guid.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "dispatch/tef_log.h"

namespace lumora {

TDmSitef::TDmSitef(TServiceHost& host, TTefPortFactory port) : FHost(host) { DataModuleCreate(port); }

TDmSitef::~TDmSitef() { DataModuleDestroy(); }

void TDmSitef::DataModuleCreate(const TTefPortFactory& port) {
  fArqLogTEF = PrepareTefLogFile(ExeDir(), Clock::Get().Now());
  KaCliSiTef.SetTelevenda(false);
  KaCliSiTef.Identificacao().SetNomeAplicacao("Nimbo XE2");
  KaCliSiTef.Identificacao().SetVersaoAplicacao("1.0.12");
  KaCliSiTef.Identificacao().SetSoftwareHouse("Tornavia");
  KaCliSiTef.Identificacao().SetRazaoSocial("Tornavia transportes");
  KaCliSiTef.SetEsperaSTS(7);
  KaCliSiTef.SetArqLOG(fArqLogTEF);
  FPort = port ? port(KaCliSiTef, FOperation) : std::make_unique<TCliSiTefPort>(KaCliSiTef, FOperation);
  FOperation.UsePort(*FPort);
}

// Kept as the documented counterpart of DataModuleCreate: the members free
// what they own (the session list, the port) by themselves, so nothing is
// left for it to do.
void TDmSitef::DataModuleDestroy() {}

std::string TDmSitef::FormatErrorMessage(const std::string& message) { return lumora::FormatErrorMessage(message); }

std::string TDmSitef::GetFieldValue(const TJson& json, const std::string& name) { return lumora::GetFieldValue(json, name); }

std::string TDmSitef::GenerateUUID() {
  std::optional<Guid> guid = NewGuid();
  return guid ? GuidToString(*guid) : std::string();
}

std::string TDmSitef::DateTimeToUTCISO(TDateTime value) {
  int64_t offset = Clock::Get().UtcOffsetSeconds(value);
  TDateTime utc = value - static_cast<double>(offset) / 86400.0;
  return FormatDateTime("yyyy-mm-dd'T'hh:nn:ss.zzz'Z'", utc);
}

void TDmSitef::GravaLog(const std::string& text) const { FHost.WriteServiceLog(text); }

}  // namespace lumora
