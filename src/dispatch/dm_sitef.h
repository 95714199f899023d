#pragma once
// TDmSitef: the central object of the service (one instance, DmSitef, created
// with the service object). It holds the router, the client channel, the
// sessions, the transaction state and the TEF component.
#include <string>

namespace lumora {

class TDmSitef {
 public:
  // DataModuleCreate: prepares the TEF log file of the day the process started.
  TDmSitef();
  ~TDmSitef();
  TDmSitef(const TDmSitef&) = delete;
  TDmSitef& operator=(const TDmSitef&) = delete;

  // The TEF component's log file, fixed for the life of the process.
  const std::string& ArqLogTEF() const { return fArqLogTEF; }

 private:
  void DataModuleCreate();
  void DataModuleDestroy();

  std::string fArqLogTEF;
};

// The process's data module; null before the service object exists.
extern TDmSitef* DmSitef;

}  // namespace lumora
