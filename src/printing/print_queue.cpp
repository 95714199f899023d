#include "printing/print_queue.h"

#include "platform/paths.h"

namespace lumora {

TPrintQueue::TPrintQueue(std::string sumatra_path, std::string printer_name)
    : FSumatraPath(std::move(sumatra_path)), FPrinterName(std::move(printer_name)) {
  DoLog("Fila de impressão criada");
}

TPrintQueue::~TPrintQueue() {
  DoLog("Finalizando fila de impressão");
  {
    std::lock_guard<std::mutex> lock(event_mutex_);
    terminated_ = true;
  }
  SignalEvent();
  if (thread_.joinable()) thread_.join();
}

void TPrintQueue::Start() { thread_ = std::thread([this] { Execute(); }); }

void TPrintQueue::DoLog(const std::string& text) {
  try {
    if (FOnLog) FOnLog(text);
  } catch (...) {
  }
}

void TPrintQueue::SignalEvent() {
  {
    std::lock_guard<std::mutex> lock(event_mutex_);
    event_signalled_ = true;
  }
  event_cv_.notify_one();
}

void TPrintQueue::WaitEvent() {
  std::unique_lock<std::mutex> lock(event_mutex_);
  event_cv_.wait(lock, [this] { return event_signalled_; });
  event_signalled_ = false;
}

void TPrintQueue::AddToQueue(const std::string& pdf_file) {
  try {
    if (!FileExists(pdf_file)) {
      DoLog("Arquivo não encontrado: " + pdf_file);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(FCritical);
      FQueue.push_back(pdf_file);
    }
    DoLog("Arquivo adicionado na fila: " + pdf_file);
    SignalEvent();
  } catch (const std::exception& e) {
    DoLog(std::string("Erro AddToQueue: ") + e.what());
  }
}

void TPrintQueue::Execute() {
  DoLog("Thread de impressão iniciada");
  while (true) {
    WaitEvent();
    {
      std::lock_guard<std::mutex> lock(event_mutex_);
      if (terminated_) break;
    }
  }
  DoLog("Thread de impressão finalizada");
}

}  // namespace lumora
