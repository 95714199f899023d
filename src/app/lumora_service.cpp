/*
 * Runs the service's lifecycle on the service thread. The constructor publishes the global
 * pointers and creates the settings file and data module. ServiceStart then applies log limits,
 * loads the security settings, opens the journal, starts the listener, the print queue and the
 * metrics writer, and reports ready. ServiceStop takes these down in roughly the reverse order.
 * ServiceExecute loops with periodic upkeep until termination. The listener and the print queue
 * are replaced only under their mutexes, because the metrics writer and connection threads read
 * them from other threads.
 */
#include "app/lumora_service.h"

#include <algorithm>
#include <stdexcept>

#include "dispatch/dm_sitef.h"
#include "metrics/metrics.h"
#include "metrics/metrics_file.h"
#include "metrics/process_stats.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/log_retention.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/process_limits.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "printing/print_data.h"
#include "printing/print_queue.h"
#include "transport/server_thread.h"
#include "transport/tls_profile.h"

namespace lumora {

namespace {
// How long the listener may take to bind its addresses and load the TLS files.
constexpr int kListenerStartMs = 30000;

// Puts ", " only between items, so an empty list gives "" and {"a", "b"} gives "a, b".
std::string JoinList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}
}  // namespace

TLumoraSiTefService* LumoraSiTefService = nullptr;
TDmSitef* DmSitef = nullptr;

TLumoraSiTefService::TLumoraSiTefService(const TTefPortFactory& port) : FLog(ExeDir(), kServiceName) {
  // Set before TDmSitef is built, so the global is already non-null while the data module's
  // constructor runs with *this.
  LumoraSiTefService = this;
  ServiceMetrics().SetStartTime(LocalToUnix(Clock::Get().Now()));
  KeepLargeBlocksOutOfArenas();
  // The settings file sits beside the executable, with the extension changed to .ini.
  FIniConfig = std::make_unique<TIniFile>(ChangeFileExt(ExePath(), ".ini"));
  FDmSitef = std::make_unique<TDmSitef>(*this, port);
  DmSitef = FDmSitef.get();
}

// Metrics go first because the writer samples the data module and the listener, and the listener
// goes before the data module because it holds a raw pointer to it. The global service pointer is
// cleared only if it still names this object.
TLumoraSiTefService::~TLumoraSiTefService() {
  StopMetrics();
  if (FServerThread) StopServer();
  DmSitef = nullptr;
  FDmSitef.reset();
  FIniConfig.reset();
  if (LumoraSiTefService == this) LumoraSiTefService = nullptr;
}

void TLumoraSiTefService::ServiceStart(bool& started) {
  try {
    TServiceLogLimits log_limits;
    // The MiB settings become bytes by a shift of 20; for example, 5 becomes 5242880.
    log_limits.dailySessionlessBytes = static_cast<uint64_t>(ReadSettingInt(*FIniConfig, "log_connection_mib_per_day"))
                                       << 20;
    log_limits.minFreeBytes = static_cast<uint64_t>(ReadSettingInt(*FIniConfig, "log_min_free_mib")) << 20;
    FLog.SetLimits(log_limits);
    // The token key before the first connection can ask for a session.
    FDmSitef->LoadSecuritySettings();
    FDmSitef->OpenJournal();
    StartServer();
    std::string printer = ReadSettingString(*FIniConfig, "printer");
    // Files a crash or a stop left behind are never printed late.
    EmptyPrintFolder([this](const std::string& m) { PrintQueueLog(m); });
    // The queue is fully set up and started before it is published under FPrintQueueLock, so
    // WithPrintQueue callers see either null or a running queue.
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
    StartMetrics();
    started = true;
    GravaLog("O serviço foi inciado.");
    // The journal was read before the listener opened: ready now.
    FNotifier.Ready(ListeningStatus());
  } catch (const std::exception& e) {
    // Whichever step threw, the reason goes to both the log and the service manager's status line.
    started = false;
    GravaLog(std::string("Erro ao iniciar serviço: ") + e.what());
    FNotifier.Status(std::string("Erro ao iniciar serviço: ") + e.what());
  }
}

void TLumoraSiTefService::ServiceStop(bool& stopped) {
  FNotifier.Stopping("Parando o serviço.");
  StopMetrics();
  try {
    // The queue is moved out under the lock and destroyed outside it, so connection threads in
    // WithPrintQueue see null instead of blocking while the job in progress finishes.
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
    FLog.Flush();
    GravaLog("O serviço foi parado.");
    stopped = true;
  } catch (...) {
    // Any exception leaves stopped false, and nothing is logged.
    stopped = false;
  }
}

void TLumoraSiTefService::ServicePause(bool& /*paused*/) {
  // Only the listener stops; the print queue and metrics writer keep running while paused.
  StopServer();
  GravaLog("O serviço foi pausado.");
  FNotifier.Status("Pausado.");
}

void TLumoraSiTefService::ServiceContinue(bool& continued) {
  // A key change-over needs no restart: pause, replace the key files, continue.
  FDmSitef->LoadSecuritySettings();
  try {
    StartServer();
  } catch (const std::exception& e) {
    GravaLog(std::string("Erro ao retomar serviço: ") + e.what());
    // A listener that cannot reopen ends the service through RequestStop(1) rather than leaving it
    // paused.
    continued = false;
    RequestStop(1);
    return;
  }
  GravaLog("O serviço foi retomado.");
  FNotifier.Status(ListeningStatus());
}

void TLumoraSiTefService::ServiceExecute() {
  // Old logs go once a day when the settings ask for it; the TEF log of the
  // process stays, however long the process has run.
  TLogRetention retention(
      ExeDir() + "Log/", [this] { return static_cast<int>(ReadSettingInt(*FIniConfig, "log_retention_days")); },
      [this](const std::string& line) { GravaLog(line); }, {FDmSitef ? FDmSitef->ArqLogTEF() : std::string()});
  // A journal the disk refused is tried again now and then, not only when an
  // operation needs it.
  constexpr int64_t kJournalRetryMs = 10000;
  // The first retry comes 10 s after the loop starts. All timing here uses the monotonic clock, so
  // wall-clock changes do not shift it.
  int64_t next_journal_retry = Clock::Get().MonotonicMs() + kJournalRetryMs;
  int64_t purged_at = Clock::Get().MonotonicMs();
  while (!Terminated()) {
    ProcessRequests(100);
    retention.Tick();
    FLog.Tick();
    if (FDmSitef && Clock::Get().MonotonicMs() >= next_journal_retry) {
      FDmSitef->RetryJournal();
      next_journal_retry = Clock::Get().MonotonicMs() + kJournalRetryMs;
    }
    // Expired sessions go on their own, not only when another starts: their
    // connections count as without a session from then on.
    if (const int64_t now = Clock::Get().MonotonicMs(); FDmSitef && now - purged_at >= 1000) {
      FDmSitef->PurgeExpiredSessions();
      purged_at = now;
    }
    // Paused, there is no listener loop to show that the process works.
    if (!FServerThread) FNotifier.Heartbeat();
  }
}

void TLumoraSiTefService::ServiceAfterInstall() {
  TServiceApplication::WriteUnitDescription(SystemdUnitPath(kServiceName), kDescription);
}

void TLumoraSiTefService::StartServer() {
  GravaLog("Iniciando servidor socket.");
  int port = static_cast<int>(ReadSettingInt(*FIniConfig, "server_port"));
  // A missing or non-positive server_port falls back to 443.
  if (port <= 0) port = 443;
  TListenOptions options;
  options.addresses = ReadSettingList(*FIniConfig, "listen_address");
  options.allowed_origins = AllowedOrigins();
  options.max_connections = static_cast<size_t>(ReadSettingInt(*FIniConfig, "max_connections"));
  options.max_connections_without_session =
      static_cast<size_t>(ReadSettingInt(*FIniConfig, "max_connections_without_session"));
  // The caps are fitted before the summary line below, so the log shows the values actually used.
  FitCapsToProcessLimits(options);
  options.handshake_timeout_ms = static_cast<int>(ReadSettingInt(*FIniConfig, "handshake_timeout_seconds")) * 1000;
  options.max_incoming_bytes = static_cast<size_t>(ReadSettingInt(*FIniConfig, "max_incoming_mib")) << 20;
  options.heartbeat = [this] { FNotifier.Heartbeat(); };
  options.heartbeat_ms = FNotifier.HeartbeatIntervalMs();
  options.stats = &FTransportStats;
  const std::string tls_min = ReadSettingString(*FIniConfig, "tls_min_version");
  options.tls_min_version = ParseTlsMinVersion(tls_min);
  // ParseTlsMinVersion yielding 0 is taken as an unrecognised setting, which falls back to TLS 1.2
  // with a log line.
  if (options.tls_min_version == 0) {
    GravaLog("tls_min_version inválido (" + EscapeLogText(tls_min) + "): usando 1.2.");
    options.tls_min_version = TLS1_2_VERSION;
  }
  std::string origins;
  // An empty list means local pages only, and a "*" anywhere in the list is reported as every
  // origin.
  if (options.allowed_origins.empty())
    origins = "somente páginas locais (https://localhost, https://127.0.0.1, https://[::1])";
  else if (std::find(options.allowed_origins.begin(), options.allowed_origins.end(), "*") != options.allowed_origins.end())
    origins = "todas";
  else
    origins = EscapeLogText(JoinList(options.allowed_origins));
  GravaLog("Endereços de escuta: " + EscapeLogText(JoinList(options.addresses)) + "; origens permitidas: " + origins +
           "; conexões simultâneas: até " + std::to_string(options.max_connections) + ", sem sessão: até " +
           std::to_string(options.max_connections_without_session) + ".");
  {
    // Only the assignment happens under FServerLock, which SampleMetrics takes. Start and
    // WaitActive run outside the lock, so sampling is not held up for the 30 s wait.
    std::lock_guard<std::mutex> lock(FServerLock);
    FServerThread = std::make_unique<TServerThread>(port, FDmSitef.get(),
                                                    [this](const std::string& line) { GravaLog(line); }, options);
  }
  FServerThread->Start();
  // A service without a listener must end, so that the service manager
  // sees the failure and starts it again.
  if (!FServerThread->WaitActive(kListenerStartMs)) {
    // StopServer resets FServerThread, so the exception leaves no listener object behind.
    StopServer();
    throw std::runtime_error("Servidor socket não iniciado: nenhum endereço de escuta aberto na porta " +
                             std::to_string(port) + ".");
  }
}

void TLumoraSiTefService::FitCapsToProcessLimits(TListenOptions& options) const {
  // Raises the descriptor limit first, so the limits read next, and therefore the fitted caps,
  // reflect the raised value.
  RaiseOpenFiles();
  const TProcessLimits limits = ReadProcessLimits();
  const TConnectionCaps fit =
      FitConnectionCaps(limits, {options.max_connections, options.max_connections_without_session});
  // UINT64_MAX stands for no limit and is logged as "sem limite".
  auto number = [](uint64_t n) { return n == UINT64_MAX ? std::string("sem limite") : std::to_string(n); };
  std::string line = "Limites do processo: " + number(limits.open_files) + " descritores (" +
                     std::to_string(limits.open_now) + " em uso), tarefas disponíveis: " + number(limits.tasks_left);
  // The reduction clause is added only when at least one cap was lowered.
  if (fit.max_connections < options.max_connections ||
      fit.max_connections_without_session < options.max_connections_without_session)
    line += "; max_connections reduzido de " + std::to_string(options.max_connections) + " para " +
            std::to_string(fit.max_connections) + " e max_connections_without_session de " +
            std::to_string(options.max_connections_without_session) + " para " +
            std::to_string(fit.max_connections_without_session) + " (cada conexão usa um descritor e duas threads; " +
            std::to_string(kReservedDescriptors) + " descritores reservados ao serviço)";
  GravaLog(line + ".");
  options.max_connections = fit.max_connections;
  options.max_connections_without_session = fit.max_connections_without_session;
}

std::vector<std::string> TLumoraSiTefService::AllowedOrigins() const {
  const char* const kHowToRestrict =
      " Para restringir, escreva allowed_origins= (somente páginas locais) ou a origem do front end, por exemplo "
      "allowed_origins=https://pdv.exemplo:8443.";
  // A settings file written before the key existed keeps the meaning it had
  // then: every origin. The package never rewrites the settings on upgrade.
  bool legacy = false;
  std::vector<std::string> origins = ReadAllowedOrigins(*FIniConfig, &legacy);
  // A missing key returns early with its own warning, so the "*" warning below never repeats it.
  if (legacy) {
    GravaLog(std::string("AVISO: allowed_origins ausente nas configurações: páginas de qualquer origem podem "
                         "conectar, como antes.") +
             kHowToRestrict);
    return origins;
  }
  if (EveryOriginAdmitted(origins))
    GravaLog(std::string("AVISO: allowed_origins=*: páginas de qualquer origem podem conectar.") + kHowToRestrict);
  return origins;
}

std::string TLumoraSiTefService::ListeningStatus() const {
  if (!FServerThread) return "Sem servidor socket.";
  return "Escutando em " + JoinList(FServerThread->BoundAddresses()) + ".";
}

void TLumoraSiTefService::StopServer() {
  // Without a listener this does nothing, so pausing and then stopping, or destroying after a
  // stop, skips the second stop.
  if (!FServerThread) return;
  try {
    // An exception from Stop is logged, and the listener object is still reset below.
    FServerThread->Stop();
  } catch (const std::exception& e) {
    GravaLog(std::string("StopServer erro: ") + e.what());
  }
  std::lock_guard<std::mutex> lock(FServerLock);
  FServerThread.reset();
}

void TLumoraSiTefService::StartMetrics() {
  const std::string file = ReadSettingString(*FIniConfig, "metrics_file");
  // Does nothing with no metrics_file or with a writer already running, so each started service
  // has at most one writer.
  if (file.empty() || FMetricsWriter) return;
  // A relative name is resolved against the executable's folder, so "metrics.json" becomes
  // ExeDir() + "metrics.json", while a path starting with '/' is kept.
  const std::string path = file[0] == '/' ? file : ExeDir() + file;
  const int interval_ms = static_cast<int>(ReadSettingInt(*FIniConfig, "metrics_interval_seconds")) * 1000;
  FMetricsWriter = std::make_unique<TMetricsFileWriter>(
      ServiceMetrics(), path, interval_ms, [this] { return SampleMetrics(); },
      [this](const std::string& line) { GravaLog(line); });
  FMetricsWriter->Start();
  GravaLog("Métricas gravadas em " + EscapeLogText(path) + " a cada " + std::to_string(interval_ms / 1000) + " s.");
}

void TLumoraSiTefService::StopMetrics() { FMetricsWriter.reset(); }

TMetricsSample TLumoraSiTefService::SampleMetrics() {
  TMetricsSample s;
  FDmSitef->SampleMetrics(s);
  s.log_lines_dropped = FLog.DroppedLines();
  {
    std::lock_guard<std::mutex> lock(FServerLock);
    // While paused there is no listener, so the two connection counts keep the sample's defaults.
    if (FServerThread) {
      const TConnectionCounts counts = FServerThread->Counts();
      s.connections = counts.open;
      s.connections_without_session = counts.without_session;
    }
  }
  // The transport counters live in the service, not in the listener, so they keep accumulating
  // across pauses and restarts.
  const TTransportStats& t = FTransportStats;
  s.connections_refused = {t.refused_at_cap.load(), t.evicted.load(), t.handshake_timeout.load(),
                           t.handshake_refused.load(), t.origin_refused.load()};
  s.incoming_refused = {t.message_too_large.load(), t.incoming_budget.load(), t.invalid_text.load()};
  const TProcessStats process = ReadProcessStats();
  s.resident_memory_bytes = process.resident_bytes;
  s.open_fds = process.open_fds;
  s.cpu_seconds = process.cpu_seconds;
  return s;
}

// Returns whatever FLog.Write returns; the const works because FLog is mutable.
int TLumoraSiTefService::GravaLog(const std::string& pStr) const { return FLog.Write(pStr); }

// The prefix sets print-queue messages apart in the shared service log.
void TLumoraSiTefService::PrintQueueLog(const std::string& AMessage) const { GravaLog("[Impressora] " + AMessage); }

}  // namespace lumora
