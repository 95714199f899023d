// What the service's metrics file shows of the data module at each write
// (metrics/metrics.h): the operation slot, the journal, the sessions, the
// checks of the diagnosis that need neither the TEF operation's slot nor a
// file written, the certificate and the versions. Runs on the metrics
// writer's thread; everything it reads is guarded where it lives.
#include <sys/statvfs.h>

#include <ctime>

#include "dispatch/diagnosis.h"
#include "dispatch/dm_sitef.h"
#include "dispatch/file_version_cache.h"
#include "dispatch/tef_library.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace lumora {

namespace {

// Label values stay short whatever a file's note holds.
constexpr size_t kMaxVersionText = 64;

TFileVersionCache& MetricsVersionCache() {
  static TFileVersionCache cache;
  return cache;
}

std::string VersionOf(const std::string& path) {
  const std::string v = MetricsVersionCache().Get(path);
  if (v == kVersionNotFound) return "";
  return v.substr(0, kMaxVersionText);
}

bool JournalDiskHasRoom(const std::string& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return false;
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize >= kJournalMinFreeBytes;
}

void SetCheck(TMetricsSample& s, const std::string& name, std::optional<bool> ok) {
  if (std::optional<size_t> i = MetricLabelIndex(kMetricChecks, name)) s.checks[*i] = ok;
}

}  // namespace

void TDmSitef::SampleMetrics(TMetricsSample& s) {
  TIniFile& ini = FHost.iniConfig();
  s.operation_running = FSlot.Running();

  const TOperationJournal::TCounts journal = FJournal.Get().Counts();
  for (const auto& [state, n] : journal.byState)
    if (std::optional<size_t> i = MetricLabelIndex(kMetricJournalStates, state)) s.journal_operations[*i] = n;
  s.journal_needs_action = journal.needsAction;
  s.journal_writable = journal.writable;
  s.sessions = Sessions().Count();

  const TTefPort::TLibrary library = FPort->Library();
  std::string library_path = library.path;
  if (library_path.empty()) {
    const TTefLibraryFile configured = ConfiguredTefLibrary(&ini);
    library_path = configured.folder + configured.name;
  }
  const std::string library_version = VersionOf(library_path);
  // As the diagnosis says: only the project's own files carry its version
  // note, and the only one that can sit where the TEF library goes is the
  // stand-in.
  s.simulator = !library_version.empty();
  s.library_version = library_version.empty() ? "unknown" : library_version;
  s.version = VersionOf(ExePath());
  if (s.version.empty()) s.version = "unknown";

  SetCheck(s, "tef_library", CheckTefLibrary(library_path, library.loaded, library_version, s.simulator).ok);
  SetCheck(s, "pinpad", ServiceMetrics().PinpadConnected());
  SetCheck(s, "journal", journal.writable && JournalDiskHasRoom(ExeDir() + "Journal/"));
  const std::string cert = ExeDir() + "Certificado/server_cert.pem";
  const std::time_t now = std::time(nullptr);
  SetCheck(s, "certificate", CheckCertificate(cert, now).ok);
  SetCheck(s, "settings",
           CheckSettings(ini, FTokenKeys.Current().builtin, EveryOriginAdmitted(ReadAllowedOrigins(ini))).ok);
  if (std::optional<std::time_t> expiry = CertificateExpiry(cert)) s.certificate_expiry = *expiry;
}

}  // namespace lumora
