#include "app/lumora_service.h"

#include "dispatch/dm_sitef.h"
#include "platform/log_retention.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "printing/print_data.h"
#include "printing/print_queue.h"
#include "transport/server_thread.h"
#include "transport/tls_profile.h"

namespace lumora {

namespace {
std::string JoinList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}
}  // namespace

TLumoraSiTefService* LumoraSiTefService = nullptr;
TDmSitef* DmSitef = nullptr;

TLumoraSiTefService::TLumoraSiTefService() : FLog(ExeDir(), kServiceName) {
  LumoraSiTefService = this;
  KeepLargeBlocksOutOfArenas();
  FIniConfig = std::make_unique<TIniFile>(ChangeFileExt(ExePath(), ".ini"));
  FDmSitef = std::make_unique<TDmSitef>(*this);
  DmSitef = FDmSitef.get();
}

TLumoraSiTefService::~TLumoraSiTefService() {
  if (FServerThread) StopServer();
  DmSitef = nullptr;
  FDmSitef.reset();
  FIniConfig.reset();
  if (LumoraSiTefService == this) LumoraSiTefService = nullptr;
}

void TLumoraSiTefService::ServiceStart(bool& started) {
  try {
    // The token key before the first connection can ask for a session.
    FDmSitef->LoadSecuritySettings();
    FDmSitef->OpenJournal();
    StartServer();
    std::string printer = FIniConfig->ReadString("sitef", "printer", "");
    // Files a crash or a stop left behind are never printed late.
    EmptyPrintFolder([this](const std::string& m) { PrintQueueLog(m); });
    auto queue = std::make_unique<TPrintQueue>(ExeDir() + "SumatraPDF.exe", printer);
    queue->SetOnLog([this](const std::string& m) { PrintQueueLog(m); });
    TPrintQueue::TLimits limits;
    limits.max_jobs = static_cast<size_t>(ReadSettingInt(*FIniConfig, "max_print_jobs"));
    limits.max_bytes = static_cast<uint64_t>(ReadSettingInt(*FIniConfig, "max_print_mib")) << 20;
    queue->SetLimits(limits);
    queue->Start();
    {
      std::lock_guard<std::mutex> lock(FPrintQueueLock);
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
      std::lock_guard<std::mutex> lock(FPrintQueueLock);
      queue = std::move(FPrintQueue);
    }
    queue.reset();  // waits for the job in progress
    StopServer();
    // The jobs still waiting, and any file a request wrote while the queue
    // was already gone: no connection is left to add one.
    EmptyPrintFolder([this](const std::string& m) { PrintQueueLog(m); });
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
  // A key change-over needs no restart: pause, replace the key files, continue.
  FDmSitef->LoadSecuritySettings();
  StartServer();
  GravaLog("O serviço foi retomado.");
}

void TLumoraSiTefService::ServiceExecute() {
  // Old logs go once a day when the settings ask for it; the TEF log of the
  // process stays, however long the process has run.
  TLogRetention retention(
      ExeDir() + "Log/", [this] { return FIniConfig->ReadInteger("sitef", "log_retention_days", 0); },
      [this](const std::string& line) { GravaLog(line); }, {FDmSitef ? FDmSitef->ArqLogTEF() : std::string()});
  while (!Terminated()) {
    ProcessRequests(100);
    retention.Tick();
  }
}

void TLumoraSiTefService::ServiceAfterInstall() {
  TServiceApplication::WriteUnitDescription(SystemdUnitPath(kServiceName), kDescription);
}

void TLumoraSiTefService::StartServer() {
  try {
    GravaLog("Iniciando servidor socket.");
    int port = FIniConfig->ReadInteger("sitef", "server_port", 0);
    if (port <= 0) port = 443;
    TListenOptions options;
    options.addresses = ReadSettingList(*FIniConfig, "listen_address");
    options.allowed_origins = ReadSettingList(*FIniConfig, "allowed_origins");
    options.max_connections = static_cast<size_t>(ReadSettingInt(*FIniConfig, "max_connections"));
    options.max_incoming_bytes = static_cast<size_t>(ReadSettingInt(*FIniConfig, "max_incoming_mib")) << 20;
    const std::string tls_min = ReadSettingString(*FIniConfig, "tls_min_version");
    options.tls_min_version = ParseTlsMinVersion(tls_min);
    if (options.tls_min_version == 0) {
      GravaLog("tls_min_version inválido (" + EscapeLogText(tls_min) + "): usando 1.2.");
      options.tls_min_version = TLS1_2_VERSION;
    }
    GravaLog("Endereços de escuta: " + EscapeLogText(JoinList(options.addresses)) +
             "; origens permitidas: " +
             (options.allowed_origins.empty() ? std::string("todas") : EscapeLogText(JoinList(options.allowed_origins))) +
             "; conexões simultâneas: até " + std::to_string(options.max_connections) + ".");
    FServerThread = std::make_unique<TServerThread>(port, FDmSitef.get(),
                                                    [this](const std::string& line) { GravaLog(line); }, options);
    FServerThread->Start();
  } catch (const std::exception& e) {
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
  FServerThread.reset();
}

int TLumoraSiTefService::GravaLog(const std::string& pStr) const { return FLog.Write(pStr); }

void TLumoraSiTefService::PrintQueueLog(const std::string& AMessage) const { GravaLog("[Impressora] " + AMessage); }

}  // namespace lumora
