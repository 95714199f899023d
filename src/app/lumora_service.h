#pragma once
// TLumoraSiTefService: the service object of the process (one instance,
// LumoraSiTefService). It owns the settings file, the data module DmSitef,
// the listener thread while the server runs and the print queue while the
// service is started, and connects them: the listener hands its connections
// to the data module, which reaches the log, the settings and the queue
// through this object (TServiceHost). Its lifecycle handlers run on the
// service thread, one at a time; GravaLog may be called from any thread.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/service_log.h"
#include "app/service_notify.h"
#include "dispatch/service_host.h"
#include "platform/ini_file.h"
#include "platform/service_app.h"
#include "transport/transport_stats.h"

namespace lumora {

struct TListenOptions;

class TServerThread;
class TPrintQueue;
class TDmSitef;
class TMetricsFileWriter;
struct TMetricsSample;

class TLumoraSiTefService : public TService, public TServiceHost {
 public:
  static constexpr const char* kServiceName = "LumoraSiTefService";
  static constexpr const char* kTitle = "Lumora TEF Server";
  static constexpr const char* kDescription = "Lumora TEF Server - Mantenha este serviço iniciado.";
  static constexpr const char* kServiceUser = "lumora-tef";

  // ServiceCreate: opens the settings file, creates DmSitef (with port as its
  // TEF port factory; none: the CliSiTef port).
  explicit TLumoraSiTefService(const TTefPortFactory& port = {});
  // ServiceDestroy: stops the server if present, destroys DmSitef.
  ~TLumoraSiTefService() override;

  std::string Name() const override { return kServiceName; }
  std::string Description() const override { return kDescription; }
  // The account the Debian package creates for the service.
  std::string ServiceUser() const override { return kServiceUser; }

  void ServiceStart(bool& started) override;
  void ServiceStop(bool& stopped) override;
  void ServicePause(bool& paused) override;
  void ServiceContinue(bool& continued) override;
  void ServiceExecute() override;
  void ServiceAfterInstall() override;

  // Starts the listener from the settings; throws, with the listener stopped,
  // when it could open none of its addresses (or not load its TLS files).
  void StartServer();
  void StopServer();
  // "Escutando em <addresses>." for the service manager's status line.
  std::string ListeningStatus() const;
  // The origins the listener admits, from allowed_origins (warned when every
  // origin is admitted).
  std::vector<std::string> AllowedOrigins() const;
  // Lowers the connection caps of options to what the process's descriptor
  // and task limits hold (raising the descriptor limit first where allowed),
  // with one log line.
  void FitCapsToProcessLimits(TListenOptions& options) const;

  int GravaLog(const std::string& pStr) const;
  void PrintQueueLog(const std::string& AMessage) const;

  // TServiceHost, for the data module.
  void WriteServiceLog(const std::string& text) override { GravaLog(text); }
  TIniFile& iniConfig() override { return *FIniConfig; }
  void WithPrintQueue(const std::function<void(TPrintQueue*)>& f) override {
    std::lock_guard<std::mutex> lock(FPrintQueueLock);
    f(FPrintQueue.get());
  }

  // The listener thread while the server runs, else null. Service thread only.
  TServerThread* ServerThread() const { return FServerThread.get(); }
  TPrintQueue* PrintQueue() const { return FPrintQueue.get(); }

  // What the metrics file shows now: the data module's part, the listener's
  // and the process's. The metrics writer's thread (any thread).
  TMetricsSample SampleMetrics();

 private:
  // Starts the metrics writer when metrics_file names a file.
  void StartMetrics();
  void StopMetrics();

  mutable ServiceLog FLog;  // thread-safe; GravaLog is const for its callers
  TServiceNotifier FNotifier;
  std::unique_ptr<TIniFile> FIniConfig;
  std::unique_ptr<TDmSitef> FDmSitef;
  // Set and reset on the service thread, under FServerLock, which the
  // metrics writer takes to read the listener's counts.
  std::unique_ptr<TServerThread> FServerThread;
  std::mutex FServerLock;
  TTransportStats FTransportStats;  // across pauses: counters never go down
  std::unique_ptr<TMetricsFileWriter> FMetricsWriter;
  std::unique_ptr<TPrintQueue> FPrintQueue;
  std::mutex FPrintQueueLock;  // guards FPrintQueue against connection threads
};

// The process's service object and its data module; null outside their lifetime.
extern TLumoraSiTefService* LumoraSiTefService;
extern TDmSitef* DmSitef;

}  // namespace lumora
