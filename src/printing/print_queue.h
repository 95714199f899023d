#pragma once
// TPrintQueue: the background thread that prints queued PDF files one after
// the other with the external printing program and removes them afterwards.
// Created by the service at start, destroyed at stop (the destructor waits for
// the job in progress). AddToQueue may be called from any thread; OnLog runs
// on the calling thread or on the queue thread.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace lumora {

class TPrintQueue {
 public:
  using TOnPrintLog = std::function<void(const std::string&)>;

  TPrintQueue(std::string sumatra_path, std::string printer_name);
  ~TPrintQueue();
  TPrintQueue(const TPrintQueue&) = delete;
  TPrintQueue& operator=(const TPrintQueue&) = delete;

  void Start();
  void AddToQueue(const std::string& pdf_file);

  void SetOnLog(TOnPrintLog on_log) { FOnLog = std::move(on_log); }
  const std::string& SumatraPath() const { return FSumatraPath; }
  const std::string& PrinterName() const { return FPrinterName; }

 private:
  void Execute();
  void DoLog(const std::string& text);
  // Auto-reset event: Signal wakes one wait, then resets.
  void SignalEvent();
  void WaitEvent();

  std::deque<std::string> FQueue;
  std::mutex FCritical;
  std::mutex event_mutex_;
  std::condition_variable event_cv_;
  bool event_signalled_ = false;
  bool terminated_ = false;
  std::string FSumatraPath;
  std::string FPrinterName;
  TOnPrintLog FOnLog;
  std::thread thread_;
};

}  // namespace lumora
