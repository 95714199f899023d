#include "dispatch/dm_sitef.h"

#include "platform/clock.h"
#include "platform/paths.h"
#include "service/service_log.h"

namespace lumora {

TDmSitef* DmSitef = nullptr;

TDmSitef::TDmSitef() { DataModuleCreate(); }

TDmSitef::~TDmSitef() { DataModuleDestroy(); }

void TDmSitef::DataModuleCreate() { fArqLogTEF = PrepareTefLogFile(ExeDir(), Clock::Get().Now()); }

void TDmSitef::DataModuleDestroy() {}

}  // namespace lumora
