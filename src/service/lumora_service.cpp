/*
 * Runs the service's lifecycle. Construction publishes the global pointer, opens the .ini file
 * beside the executable and creates DmSitef. Start brings up the listener and then the print
 * queue; stop takes the queue down before the listener, and pause and continue only stop and
 * restart the listener. The print queue is published and withdrawn under print_queue_mutex_, so
 * WithPrintQueue callers on other threads never see it half-built or being destroyed.
 */
#include "service/lumora_service.h"

#include "dispatch/dm_sitef.h"
#include "platform/paths.h"
#include "printing/print_queue.h"
#include "service/server_thread.h"

namespace lumora {

TLumoraSiTefService* LumoraSiTefService = nullptr;

// log_ writes under the executable's directory using the service name.
TLumoraSiTefService::TLumoraSiTefService() : log_(ExeDir(), kServiceName) {
  LumoraSiTefService = this;
  iniConfig_ = std::make_unique<TIniFile>(ChangeFileExt(ExePath(), ".ini"));
  DmSitef = new TDmSitef();
  FServerThread.reset();
}

TLumoraSiTefService::~TLumoraSiTefService() {
  if (FServerThread) StopServer();
  delete DmSitef;
  DmSitef = nullptr;
  iniConfig_.reset();
  // Clears the global only if it still points at this instance.
  if (LumoraSiTefService == this) LumoraSiTefService = nullptr;
}

void TLumoraSiTefService::ServiceStart(bool& started) {
  try {
    StartServer();
    std::string printer = iniConfig_->ReadString("sitef", "printer", "");
    // The printer name comes from [sitef] printer in the .ini file; a missing key gives an empty
    // name.
    auto queue = std::make_unique<TPrintQueue>(ExeDir() + "SumatraPDF.exe", printer);
    queue->SetOnLog([this](const std::string& m) { PrintQueueLog(m); });
    queue->Start();
    {
      std::lock_guard<std::mutex> lock(print_queue_mutex_);
      FPrintQueue = std::move(queue);
    }
    started = true;
    GravaLog("O serviço foi inciado.");
  } catch (const std::exception& e) {
    started = false;
    GravaLog(std::string("Erro ao iniciar serviço: ") + e.what());
  }
}

void TLumoraSiTefService::ServiceStop(bool& stopped) {
  try {
    std::unique_ptr<TPrintQueue> queue;
    {
      std::lock_guard<std::mutex> lock(print_queue_mutex_);
      // Taken out under the lock and destroyed after it is released, so the wait for the current
      // job does not block WithPrintQueue callers.
      queue = std::move(FPrintQueue);
    }
    queue.reset();  // waits for the job in progress
    // The listener stops only after the queue is gone.
    StopServer();
    GravaLog("O serviço foi parado.");
    stopped = true;
  } catch (...) {
    stopped = false;
  }
}

void TLumoraSiTefService::ServicePause(bool& /*paused*/) {
  StopServer();
  GravaLog("O serviço foi pausado.");
}

void TLumoraSiTefService::ServiceContinue(bool& /*continued*/) {
  StartServer();
  GravaLog("O serviço foi retomado.");
}

// Handles service requests in a loop, waiting at most 100 ms per turn, until the service is told
// to terminate.
void TLumoraSiTefService::ServiceExecute() {
  while (!Terminated()) ProcessRequests(100);
}

void TLumoraSiTefService::ServiceAfterInstall() {
  TServiceApplication::WriteUnitDescription(SystemdUnitPath(kServiceName), kDescription);
}

void TLumoraSiTefService::StartServer() {
  try {
    GravaLog("Iniciando servidor socket.");
    int port = iniConfig_->ReadInteger("sitef", "server_port", 0);
    // A missing, zero or negative [sitef] server_port gives 443.
    if (port <= 0) port = 443;
    // Assigning over an existing listener destroys it, and its destructor stops and joins it
    // first.
    FServerThread = std::make_unique<TServerThread>(port);
    FServerThread->Start();
  } catch (const std::exception& e) {
    // Errors are only logged, so ServiceStart still reports the service as started when the
    // listener fails.
    GravaLog(e.what());
  }
}

void TLumoraSiTefService::StopServer() {
  if (!FServerThread) return;
  try {
    FServerThread->Stop();
  } catch (const std::exception& e) {
    GravaLog(std::string("StopServer erro: ") + e.what());
  }
  // Released even when Stop threw, so a later StartServer begins clean.
  FServerThread.reset();
}

int TLumoraSiTefService::GravaLog(const std::string& pStr) const { return log_.Write(pStr); }

void TLumoraSiTefService::PrintQueueLog(const std::string& AMessage) const { GravaLog("[Impressora] " + AMessage); }

}  // namespace lumora
