#pragma once
// TLumoraSiTefService: the service object of the process (one instance,
// LumoraSiTefService). It owns the settings file, the listener thread while
// the server runs and the print queue while the service is started, and
// creates the data module DmSitef. Its lifecycle handlers run on the service
// thread, one at a time; GravaLog may be called from any thread.
#include <memory>
#include <mutex>
#include <string>

#include "platform/ini_file.h"
#include "platform/service_app.h"
#include "service/service_log.h"

namespace lumora {

class TServerThread;
class TPrintQueue;
class TDmSitef;

class TLumoraSiTefService : public TService {
 public:
  static constexpr const char* kServiceName = "LumoraSiTefService";
  static constexpr const char* kTitle = "Lumora TEF Server";
  static constexpr const char* kDescription = "Lumora TEF Server - Mantenha este serviço iniciado.";

  // ServiceCreate: opens the settings file, creates DmSitef.
  TLumoraSiTefService();
  // ServiceDestroy: stops the server if present, destroys DmSitef.
  ~TLumoraSiTefService() override;

  std::string Name() const override { return kServiceName; }

  void ServiceStart(bool& started) override;
  void ServiceStop(bool& stopped) override;
  void ServicePause(bool& paused) override;
  void ServiceContinue(bool& continued) override;
  void ServiceExecute() override;
  void ServiceAfterInstall() override;

  void StartServer();
  void StopServer();

  int GravaLog(const std::string& pStr) const;
  void PrintQueueLog(const std::string& AMessage) const;

  TIniFile& iniConfig() { return *iniConfig_; }
  // The listener thread while the server runs, else null. Service thread only.
  TServerThread* ServerThread() const { return FServerThread.get(); }
  TPrintQueue* PrintQueue() const { return FPrintQueue.get(); }
  // Runs f with the print queue (null while the service is stopped) and keeps
  // ServiceStop from destroying the queue meanwhile. Any thread; f must be short.
  template <typename F>
  auto WithPrintQueue(F&& f) {
    std::lock_guard<std::mutex> lock(print_queue_mutex_);
    return f(FPrintQueue.get());
  }

 private:
  std::unique_ptr<TServerThread> FServerThread;
  std::unique_ptr<TIniFile> iniConfig_;
  std::unique_ptr<TPrintQueue> FPrintQueue;
  std::mutex print_queue_mutex_;  // guards FPrintQueue against connection threads
  ServiceLog log_;
};

// The process's service object; null outside its lifetime.
extern TLumoraSiTefService* LumoraSiTefService;

}  // namespace lumora
