#pragma once
// TCliSiTefPort: the service's TEF port (tef_port.h) over the TEF component
// and its CliSiTef driver. Made by the data module with the component it owns
// and the operation in progress as the sink, to which it wires every event
// of the component for the life of the port. The driver's library file is
// written by session start (holding the operation slot) and read by
// "/version" and "/diagnosis" (holding nothing): this port's lock guards it.
#include <mutex>

#include "payment/tef_port.h"
#include "tef/facade/KaCliSiTef.h"

namespace lumora {

// The error texts of the port's refusals; the data module lists them among
// the texts a front end can get (dispatch/error_texts.h).
inline constexpr const char* kNoDriverText = "Gerenciador Padrão CliSiTef não disponível";
inline constexpr const char* kNotInitialisedText = "SiTef não inicializado.";

// What a result code of the CliSiTef library means (its last step's).
TTefResult CliSiTefResult(int code);

class TCliSiTefPort : public TTefPort {
 public:
  // tef and sink must outlive the port.
  TCliSiTefPort(TKaCliSiTef& tef, TTefEventSink& sink);
  TCliSiTefPort(const TCliSiTefPort&) = delete;
  TCliSiTefPort& operator=(const TCliSiTefPort&) = delete;

  bool Configure(const TTefSetup& setup) override;
  void EnsureInitialised() override;
  void Initialise() override;
  std::string StoreCode() override;
  std::string TerminalNumber() override;
  std::string GatewayAddress() override;
  void Run(const TTefFunction& f) override;
  bool Confirm(bool confirm) override;
  void CancelPending() override;
  bool Initialised() override;
  TTefResult LastResult() override;
  bool CancellingTransaction() override;
  std::string FiscalPrinterState() override;
  bool CliSiTefRunning() override;
  void Wait(int ms) override;
  int PendingCount(const std::string& date, const std::string& document) override;
  int SettlePending(bool confirm, const std::string& document, const std::string& date,
                    const std::string& time) override;
  TPinpadPresence PinpadStatus() override;
  TLibrary Library() override;

 private:
  // The library's function of f (Run's part counted as a function start).
  void RunFunction(const TTefFunction& f, double valor, const std::string& documento);

  TKaCliSiTef& tef_;
  std::mutex library_lock_;  // the driver's library folder and name
};

}  // namespace lumora
