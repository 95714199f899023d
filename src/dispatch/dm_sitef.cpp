#include "dispatch/dm_sitef.h"

#include "dispatch/error_texts.h"
#include "dispatch/tef_log.h"
#include "payment/clisitef_port.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace lumora {

TDmSitef::TDmSitef(TServiceHost& host, const TTefPortFactory& port) : FHost(host) {
  fArqLogTEF = PrepareTefLogFile(ExeDir(), Clock::Get().Now());
  FKaCliSiTef.SetTelevenda(false);
  FKaCliSiTef.Identificacao().SetNomeAplicacao("Nimbo XE2");
  FKaCliSiTef.Identificacao().SetVersaoAplicacao("1.0.12");
  FKaCliSiTef.Identificacao().SetSoftwareHouse("Tornavia");
  FKaCliSiTef.Identificacao().SetRazaoSocial("Tornavia transportes");
  FKaCliSiTef.SetEsperaSTS(7);
  FKaCliSiTef.SetArqLOG(fArqLogTEF);
  FPort = port ? port(FKaCliSiTef, FOperation) : std::make_unique<TCliSiTefPort>(FKaCliSiTef, FOperation);
}

TDmSitef::~TDmSitef() = default;

TRouteContext TDmSitef::Context() {
  return TRouteContext{FHost, FSessionList, FSlot, *FPort, FOperation, FJournal, FTokenKeys, FSettleNeeded};
}

size_t TDmSitef::PurgeExpiredSessions() { return FSessionList.PurgeExpired(Clock::Get().Now()); }

void TDmSitef::LoadSecuritySettings() {
  FTokenKeys.Load(FHost.iniConfig(), [this](const std::string& line) { GravaLog(line); });
}

// ---- The payment's side ----

std::string TDmSitef::FormatErrorMessage(const std::string& message) { return lumora::FormatErrorMessage(message); }

std::string TDmSitef::GetFieldValue(const TJson& json, const std::string& name) {
  return lumora::GetFieldValue(json, name);
}

TSaleContext TDmSitef::SaleContext() {
  TMutexLock lock(FSaleLock);
  return FSale;
}

int32_t TDmSitef::JournalCompany(TSession* pSession) {
  return (pSession ? pSession->SaleContext() : SaleContext()).fEmpresa_Id;
}

bool TDmSitef::AnswerFromJournal(TClientChannel* pIdContext, int32_t company_id, const std::string& request_id,
                                 const std::string& type, int32_t operation, int64_t amount, bool slot_claimed) {
  return lumora::AnswerFromJournal(Journal(), pIdContext, company_id, request_id, type, operation, amount,
                                   slot_claimed);
}

std::string TDmSitef::RegistrationUrlProblem(const std::string& url) { return CallbackUrlProblem(url); }

TRestSecurity TDmSitef::RegistrationSecurity() { return SalesApiSecurity(FHost.iniConfig()); }

bool TDmSitef::RegistrationTokenClaims() { return ReadSettingBool(FHost.iniConfig(), "registration_token_claims"); }

}  // namespace lumora
