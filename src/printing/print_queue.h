#pragma once
// TPrintQueue: the background thread that prints queued PDF files one after
// the other with the external printing program and removes them afterwards.
// The service creates it at start (program path and printer name), assigns
// OnLog, starts it, and destroys it at stop; the destructor lets the job in
// progress finish (clean-up included) and drops the files still waiting.
// AddToQueue and the properties may be called from any thread; the queue, the
// bytes it holds and the settings text are guarded by FCritical. OnLog runs
// on the calling thread or on the queue thread and must be set before Start.
// The queue holds its files (waiting and the one printing) within limits of
// jobs and bytes: the print request asks RoomFor before it writes a file;
// AddToQueue itself never refuses one.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/mutex.h"
#include <string>
#include <thread>
#include <vector>

namespace lumora {

class TPrintQueue {
 public:
  using TOnPrintLog = std::function<void(const std::string&)>;

  // Waits of one job. The defaults are the service's; tests shorten them.
  struct TTimings {
    uint32_t process_wait_ms = 30000;  // the printing program must end within this
    uint32_t kill_wait_ms = 5000;      // after the time-out kill
    uint32_t delete_delay_ms = 500;    // before the PDF is deleted
  };

  // What the queue may hold: files waiting plus the one printing.
  struct TLimits {
    size_t max_jobs = 32;
    uint64_t max_bytes = uint64_t{128} << 20;
  };
  enum class TRoom { Free, JobsFull, BytesFull };

  TPrintQueue(std::string sumatra_path, std::string printer_name);
  ~TPrintQueue();
  TPrintQueue(const TPrintQueue&) = delete;
  TPrintQueue& operator=(const TPrintQueue&) = delete;

  void Start();
  // Queues an existing file; logs and ignores a missing one. Never throws.
  void AddToQueue(const std::string& pdf_file);

  void SetLimits(const TLimits& limits);
  TLimits Limits() const;
  // Whether one more file of this many bytes fits within the limits.
  TRoom RoomFor(uint64_t bytes) const;
  // Files held and their bytes (waiting and printing).
  size_t HeldJobs() const;
  uint64_t HeldBytes() const;

  void SetOnLog(TOnPrintLog on_log) { FOnLog = std::move(on_log); }
  uint32_t CooldownMs() const { return FCooldownMs.load(); }
  std::string PrintSettings() const;
  void SetPrintSettings(const std::string& settings);
  void SetTimings(const TTimings& timings);  // before Start
  const std::string& SumatraPath() const { return FSumatraPath; }
  // True once the destructor has asked the thread to end.
  bool StopRequested() const { return terminated_.load(); }

  // The program's argument list for one job; settings empty: without
  // -print-settings.
  std::vector<std::string> BuildArguments(const std::string& settings, const std::string& data_dir,
                                          const std::string& pdf_file) const;
  // The same as one command line for the log: values between quotation
  // marks, inserted as they are.
  std::string BuildCommandLine(const std::string& settings, const std::string& data_dir,
                               const std::string& pdf_file) const;

 private:
  enum class TRunResult { Ended, TimedOut, WaitFailed };
  struct TRun {
    TRunResult result = TRunResult::Ended;
    int exit_code = 0;
    int error = 0;  // errno of a failed wait
  };

  struct TJob {
    std::string path;
    uint64_t bytes = 0;
  };

  void Execute();
  void DrainQueue();
  bool TakeNext(TJob& job);
  void Release(const TJob& job);
  void PrintFile(const std::string& path);
  TRun RunProcess(const std::vector<std::string>& argv);
  void CleanUp(const std::string& data_dir, const std::string& path);
  void DoLog(const std::string& text);
  // Auto-reset event: Signal wakes one wait, then resets.
  void SignalEvent();
  void WaitEvent();
  // Sleeps up to ms; returns early when the thread is asked to end.
  void SleepUnlessStopped(uint32_t ms);

  mutable TMutex FCritical;
  std::deque<TJob> FQueue LUMORA_GUARDED_BY(FCritical);
  size_t held_jobs_ LUMORA_GUARDED_BY(FCritical) = 0;  // FQueue plus the job printing
  uint64_t held_bytes_ LUMORA_GUARDED_BY(FCritical) = 0;
  TLimits FLimits LUMORA_GUARDED_BY(FCritical);
  TMutex event_mutex_;
  std::condition_variable event_cv_;
  bool event_signalled_ LUMORA_GUARDED_BY(event_mutex_) = false;
  std::atomic<bool> terminated_{false};
  std::string FSumatraPath;
  std::string FPrinterName;
  std::atomic<uint32_t> FCooldownMs{0};  // pause after each job; nothing changes it (0: none)
  std::string FPrintSettings LUMORA_GUARDED_BY(FCritical) = "fit";
  TTimings timings_;
  TOnPrintLog FOnLog;
  std::thread thread_;
};

}  // namespace lumora
