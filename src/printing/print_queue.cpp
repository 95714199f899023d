/*
 * Runs the print thread that Start launches. AddToQueue counts a file into held_jobs_ and
 * held_bytes_ and signals an auto-reset event. Execute wakes, and DrainQueue takes the jobs one at
 * a time and runs PrintFile, which starts the printing program through RunProcess with a fresh
 * data folder, then removes the folder and the PDF in CleanUp. A job stays counted until Release
 * runs after its print, whether it succeeded or not, so RoomFor sees the job printing as well. The
 * destructor sets terminated_ and signals, which ends the wait or the cooldown sleep.
 */
#include "printing/print_queue.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/strings.h"

namespace lumora {
namespace {

// Each call names a new folder in the temp dir, made from a fresh GUID with its dashes removed.
std::string NewDataDirName() {
  auto guid = NewGuid();
  if (!guid) throw std::runtime_error("Falha ao gerar GUID.");
  return TempDir() + "SumatraPDF_" + StringReplaceAll(GuidToString(*guid), "-", "");
}

}  // namespace

TPrintQueue::TPrintQueue(std::string sumatra_path, std::string printer_name)
    : FSumatraPath(std::move(sumatra_path)), FPrinterName(std::move(printer_name)) {
  DoLog("Fila de impressão criada");
}

// DrainQueue tests terminated_ before each job, so the join waits only for the job in progress.
TPrintQueue::~TPrintQueue() {
  DoLog("Finalizando fila de impressão");
  terminated_.store(true);
  SignalEvent();
  if (thread_.joinable()) thread_.join();
}

// A second call while the thread is joinable does nothing.
void TPrintQueue::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

std::string TPrintQueue::PrintSettings() const {
  TMutexLock lock(FCritical);
  return FPrintSettings;
}

void TPrintQueue::SetPrintSettings(const std::string& settings) {
  TMutexLock lock(FCritical);
  FPrintSettings = settings;
}

void TPrintQueue::SetLimits(const TLimits& limits) {
  TMutexLock lock(FCritical);
  FLimits = limits;
}

TPrintQueue::TLimits TPrintQueue::Limits() const {
  TMutexLock lock(FCritical);
  return FLimits;
}

TPrintQueue::TRoom TPrintQueue::RoomFor(uint64_t bytes) const {
  TMutexLock lock(FCritical);
  if (held_jobs_ >= FLimits.max_jobs) return TRoom::JobsFull;
  // bytes > max_bytes is tested first, so max_bytes - bytes cannot wrap. Example: with a limit of
  // 128 MiB, 100 MiB held and 30 MiB asked, 100 > 98 gives BytesFull. The job count is tested
  // before the bytes.
  if (bytes > FLimits.max_bytes || held_bytes_ > FLimits.max_bytes - bytes) return TRoom::BytesFull;
  return TRoom::Free;
}

size_t TPrintQueue::HeldJobs() const {
  TMutexLock lock(FCritical);
  return held_jobs_;
}

uint64_t TPrintQueue::HeldBytes() const {
  TMutexLock lock(FCritical);
  return held_bytes_;
}

void TPrintQueue::SetTimings(const TTimings& timings) { timings_ = timings; }

// An exception from the log handler is swallowed, so logging can never end the thread or make
// AddToQueue throw.
void TPrintQueue::DoLog(const std::string& text) {
  try {
    if (FOnLog) FOnLog(text);
  } catch (...) {
  }
}

// The flag is set under the lock, so a signal between WaitEvent's test and its wait is not lost;
// repeated signals collapse into one, and DrainQueue then empties the whole queue.
void TPrintQueue::SignalEvent() {
  {
    TMutexLock lock(event_mutex_);
    event_signalled_ = true;
  }
  event_cv_.notify_all();
}

void TPrintQueue::WaitEvent() {
  TMutexLock lock(event_mutex_);
  while (!event_signalled_) lock.Wait(event_cv_);
  event_signalled_ = false;
}

void TPrintQueue::SleepUnlessStopped(uint32_t ms) {
  // Only the atomic flag is read here: the native lock serves the wait.
  std::unique_lock<std::mutex> lock(event_mutex_.native());
  event_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return terminated_.load(); });
}

void TPrintQueue::AddToQueue(const std::string& pdf_file) {
  try {
    if (!FileExists(pdf_file)) {
      DoLog("Arquivo não encontrado: " + pdf_file);
      return;
    }
    std::error_code ec;
    // A size that cannot be read counts as 0; Release subtracts the same stored value, so
    // held_bytes_ stays balanced.
    const uintmax_t size = std::filesystem::file_size(pdf_file, ec);
    {
      TMutexLock lock(FCritical);
      FQueue.push_back(TJob{pdf_file, ec ? 0 : static_cast<uint64_t>(size)});
      ++held_jobs_;
      held_bytes_ += FQueue.back().bytes;
    }
    DoLog("Arquivo adicionado na fila: " + pdf_file);
    SignalEvent();
  } catch (const std::exception& e) {
    DoLog(std::string("Erro AddToQueue: ") + e.what());
  }
}

void TPrintQueue::Execute() {
  try {
    DoLog("Thread de impressão iniciada");
    while (!terminated_.load()) {
      WaitEvent();
      // The destructor's signal also wakes this wait; the check keeps that wake from starting
      // another drain.
      if (terminated_.load()) break;
      DrainQueue();
    }
    DoLog("Thread de impressão finalizada");
  } catch (const std::exception& e) {
    DoLog(std::string("Erro fatal thread: ") + e.what());
  } catch (...) {
    DoLog("Erro fatal thread: erro desconhecido");
  }
}

// The job stays held while it prints; Release ends that.
bool TPrintQueue::TakeNext(TJob& job) {
  TMutexLock lock(FCritical);
  if (FQueue.empty()) return false;
  job = std::move(FQueue.front());
  FQueue.pop_front();
  return true;
}

void TPrintQueue::Release(const TJob& job) {
  TMutexLock lock(FCritical);
  --held_jobs_;
  held_bytes_ -= job.bytes;
}

void TPrintQueue::DrainQueue() {
  TJob job;
  // Jobs still waiting at stop are not printed, because terminated_ is tested before each take.
  while (!terminated_.load() && TakeNext(job)) {
    const std::string& path = job.path;
    try {
      DoLog("Iniciando impressão: " + path);
      PrintFile(path);
      DoLog("Impressão concluída: " + path);
      uint32_t cooldown = FCooldownMs.load();
      if (cooldown > 0 && !terminated_.load()) SleepUnlessStopped(cooldown);
    } catch (const std::exception& e) {
      DoLog("Erro ao imprimir " + path + " - " + e.what());
    }
    // Runs after the catch, so a failed job is released as well.
    Release(job);
  }
}

std::vector<std::string> TPrintQueue::BuildArguments(const std::string& settings, const std::string& data_dir,
                                                     const std::string& pdf_file) const {
  // The file path always comes last. With settings "noscale" the list has 10 elements; without
  // settings it has 8.
  std::vector<std::string> argv{FSumatraPath, "-print-to", FPrinterName};
  if (!settings.empty()) {
    argv.push_back("-print-settings");
    argv.push_back(settings);
  }
  argv.insert(argv.end(), {"-silent", "-exit-when-done", "-data-dir", data_dir, pdf_file});
  return argv;
}

std::string TPrintQueue::BuildCommandLine(const std::string& settings, const std::string& data_dir,
                                          const std::string& pdf_file) const {
  // Used for the log only; the program is started from the list that BuildArguments returns, not
  // from this text.
  std::string cmd = "\"" + FSumatraPath + "\" -print-to \"" + FPrinterName + "\"";
  if (!settings.empty()) cmd += " -print-settings \"" + settings + "\"";
  cmd += " -silent -exit-when-done -data-dir \"" + data_dir + "\" \"" + pdf_file + "\"";
  return cmd;
}

void TPrintQueue::PrintFile(const std::string& path) {
  const std::string data_dir = NewDataDirName();
  // Like the program itself, a folder that cannot be made is not fatal here:
  // the program reports what it cannot do through its exit code.
  ForceDirectories(data_dir);
  try {
    std::string settings = Trim(PrintSettings());
    auto info_of = [&](const std::string& s) {
      return "Cmd: " + BuildCommandLine(s, data_dir, path) + "\r\n" + "Data-dir: " + data_dir;
    };
    std::string info = info_of(settings);
    TRun run = RunProcess(BuildArguments(settings, data_dir, path));
    // Exit code 3 with settings is retried once without -print-settings in the same data folder;
    // info is rebuilt so the log names the command that actually ran.
    if (run.result == TRunResult::Ended && run.exit_code == 3 && !settings.empty()) {
      DoLog("Aviso: SumatraPDF retornou ExitCode 3 para -print-settings (\"" + settings +
            "\"). Repetindo sem -print-settings.");
      info = info_of("");
      run = RunProcess(BuildArguments("", data_dir, path));
    }
    // Only a failed wait throws; a time-out, or an exit code other than 0 and 2, is logged and the
    // job counts as done.
    switch (run.result) {
      case TRunResult::WaitFailed:
        throw std::system_error(run.error, std::generic_category());
      case TRunResult::Ended:
        if (run.exit_code != 0 && run.exit_code != 2) {
          DoLog("Processo encerrado com erro (ExitCode: " + std::to_string(run.exit_code) + ")\r\n" + info);
        }
        break;
      case TRunResult::TimedOut:
        DoLog("Timeout aguardando SumatraPDF.\r\n" + info);
        break;
    }
  } catch (...) {
    CleanUp(data_dir, path);
    throw;
  }
  CleanUp(data_dir, path);
}

TPrintQueue::TRun TPrintQueue::RunProcess(const std::vector<std::string>& argv) {
  TRun run;
  TChildProcess child = TChildProcess::Spawn(argv);
  switch (child.Wait(timings_.process_wait_ms)) {
    case TChildProcess::TWaitResult::Exited:
      run.result = TRunResult::Ended;
      run.exit_code = child.ExitCode();
      break;
    case TChildProcess::TWaitResult::TimedOut:
      run.result = TRunResult::TimedOut;
      // After the time-out the child is killed and given kill_wait_ms to exit; the exit code is
      // reported as 0.
      child.Kill();
      if (child.Wait(timings_.kill_wait_ms) != TChildProcess::TWaitResult::Exited) {
        DoLog("Aviso: processo não respondeu ao TerminateProcess");
      }
      run.exit_code = 0;
      break;
    case TChildProcess::TWaitResult::Failed:
      run.result = TRunResult::WaitFailed;
      run.error = child.LastError();
      run.exit_code = 0;
      break;
  }
  return run;
}

void TPrintQueue::CleanUp(const std::string& data_dir, const std::string& path) {
  if (DirectoryExists(data_dir)) {
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
    if (ec) DoLog("Aviso: falha ao remover data-dir temporário: " + ec.message());
  }
  if (FileExists(path)) {
    if (timings_.delete_delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timings_.delete_delay_ms));
    }
    // A file that cannot be removed stays without a word, as a failed
    // deletion that raised nothing.
    ::unlink(path.c_str());
  }
}

}  // namespace lumora
