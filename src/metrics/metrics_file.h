#pragma once
// TMetricsFileWriter: the thread that writes the service's metrics
// (TServiceMetrics::Render of a fresh TMetricsSample) to one file for the
// node exporter's textfile collector, every interval and soon after each
// operation ends. A write makes a temporary file in the same folder (a name
// the collector skips: it reads only "*.prom") and renames it over the file,
// so a reader sees the old file or the new one, whole. The file is readable
// by others (0644): the node exporter runs under its own account.
//
// Created, started and stopped by the service object on the service thread;
// its own thread does every write and every sample, so an operation's thread
// never waits on a disk for it. A write that fails is logged once, and once
// more when writes work again.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "metrics/metrics.h"

namespace lumora {

// Writes text to path through a temporary file in its folder and a rename.
// False when any step failed (the temporary file is then removed).
bool WriteMetricsFile(const std::string& path, const std::string& text);

class TMetricsFileWriter {
 public:
  using TSampler = std::function<TMetricsSample()>;
  using TLog = std::function<void(const std::string&)>;

  TMetricsFileWriter(TServiceMetrics& metrics, std::string path, int interval_ms, TSampler sampler, TLog log);
  ~TMetricsFileWriter();  // stops
  TMetricsFileWriter(const TMetricsFileWriter&) = delete;
  TMetricsFileWriter& operator=(const TMetricsFileWriter&) = delete;

  // Makes the file's folder when missing, writes the file once and starts
  // the thread.
  void Start();
  // Ends the thread after its write in progress; the file stays.
  void Stop();
  // Writes finished (tests wait on it).
  uint64_t Writes() const { return writes_.load(); }

 private:
  void WriteNow();
  // seen: the changes the first write covered.
  void Run(uint64_t seen);

  TServiceMetrics& metrics_;
  const std::string path_;
  const int interval_ms_;
  const TSampler sampler_;
  const TLog log_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> writes_{0};
  bool failing_ = false;  // the writer's thread only (or Start, before it)
  std::thread thread_;
};

}  // namespace lumora
