/*
 * Turns the process's control signals into lifecycle calls on a TService and handles the switches
 * that print, install or remove its systemd unit. Run reads the switches; without one it calls
 * ServiceStart and then ServiceExecute, whose loop calls ProcessRequests, which waits with
 * sigtimedwait on the signals BlockControlSignals blocked and hands each one to Dispatch.
 * RequestStop from another thread only sets stop_requested_; ProcessRequests checks it before and
 * after waiting and sends it down the same path as SIGTERM. Dispatch changes status_ and
 * terminated_ only when the handler leaves its flag true.
 */
#include "platform/service_app.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/systemd_unit.h"

namespace lumora {
namespace {

// The one set used both for blocking and for waiting, so the signals blocked are exactly those
// sigtimedwait picks up.
sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}

// "/install", "-install", "--INSTALL" -> "install"
std::string SwitchName(const std::string& arg) {
  // At most two leading '/' or '-' are skipped: "---install" gives "-install", which matches no
  // switch, and an argument with no leading sign gives "".
  size_t i = 0;
  while (i < arg.size() && i < 2 && (arg[i] == '/' || arg[i] == '-')) ++i;
  if (i == 0) return "";
  return LowerCase(arg.substr(i));
}

}  // namespace

void TService::ServiceExecute() {
  while (!Terminated()) ProcessRequests(100);
}

// Each handler starts with its flag true and may set it false to refuse. A refused stop keeps the
// loop running, and a refused pause or continue leaves the status as it was. Pause acts only while
// Running and continue only while Paused, so a repeated SIGUSR1 calls ServicePause once. A stop is
// handled in any status.
void TService::Dispatch(int signo) {
  switch (signo) {
    case SIGTERM:
    case SIGINT: {
      bool stopped = true;
      ServiceStop(stopped);
      if (stopped) {
        status_ = Status::Stopped;
        terminated_ = true;
      }
      break;
    }
    case SIGUSR1:
      if (status_ == Status::Running) {
        bool paused = true;
        ServicePause(paused);
        if (paused) status_ = Status::Paused;
      }
      break;
    case SIGUSR2:
      if (status_ == Status::Paused) {
        bool continued = true;
        ServiceContinue(continued);
        if (continued) status_ = Status::Running;
      }
      break;
    default:
      break;
  }
}

void TService::ProcessRequests(int wait_ms) {
  // Checked first so that a RequestStop made earlier ends the loop without waiting wait_ms;
  // exchange clears the flag, so one request dispatches one stop.
  if (stop_requested_.exchange(false)) {
    Dispatch(SIGTERM);
    return;
  }
  sigset_t set = ControlSignals();
  // For example, wait_ms 1500 gives {1 s, 500000000 ns} and 100 gives {0 s, 100000000 ns}.
  struct timespec ts {wait_ms / 1000, static_cast<long>(wait_ms % 1000) * 1000000L};
  int signo = sigtimedwait(&set, nullptr, &ts);
  // sigtimedwait returns -1 on timeout, so the body runs only for a received signal. The signals
  // still pending are then drained with a zero timeout, and the loop leaves as soon as a stop
  // succeeds, so no later pause or continue reaches a terminated service.
  while (signo > 0) {
    Dispatch(signo);
    if (Terminated()) return;
    struct timespec zero {0, 0};
    signo = sigtimedwait(&set, nullptr, &zero);
  }
  // Checked again so that a RequestStop made during the wait is handled in this call, not after
  // another wait.
  if (stop_requested_.exchange(false)) Dispatch(SIGTERM);
}

std::string SystemdUnitDir() {
  const char* dir = std::getenv("LUMORA_SYSTEMD_DIR");
  // An unset or empty variable falls back to the system folder; the trailing delimiter lets
  // SystemdUnitPath append the file name directly.
  return IncludeTrailingPathDelimiter(dir && *dir ? dir : "/etc/systemd/system");
}

std::string SystemdUnitPath(const std::string& service_name) {
  return SystemdUnitDir() + service_name + ".service";
}

void TServiceApplication::BlockControlSignals() {
  // A launcher may have left them ignored (a background job of a script
  // ignores SIGINT); an ignored signal is discarded and never reaches
  // sigtimedwait, so restore the default before blocking.
  for (int signo : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) signal(signo, SIG_DFL);
  sigset_t set = ControlSignals();
  // Threads inherit the mask of the thread that starts them, so threads started later also leave
  // these signals pending for sigtimedwait instead of running their default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string TServiceApplication::UnitText(const TService& service, const std::string& exe_path,
                                          const std::string& user) {
  return SystemdUnitText({exe_path, service.Description(), user});
}

// Every line starting with Description= (any letter case) is replaced. With none, the line goes
// right after the first [Unit] header, and with no header a new [Unit] section holding it is put
// at the top. Each line is written back followed by a newline.
bool TServiceApplication::WriteUnitDescription(const std::string& unit_path, const std::string& description) {
  std::ifstream in(unit_path);
  if (!in) return false;
  std::vector<std::string> lines;
  std::string line;
  bool replaced = false;
  while (std::getline(in, line)) {
    if (StartsText("Description=", line)) {
      line = "Description=" + description;
      replaced = true;
    }
    lines.push_back(line);
  }
  in.close();
  if (!replaced) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (Trim(lines[i]) == "[Unit]") {
        lines.insert(lines.begin() + static_cast<long>(i + 1), "Description=" + description);
        replaced = true;
        break;
      }
    if (!replaced) {
      lines.insert(lines.begin(), "Description=" + description);
      lines.insert(lines.begin(), "[Unit]");
    }
  }
  // The file is read whole and closed before it is truncated; a write that fails after truncation
  // returns false.
  std::ofstream out(unit_path, std::ios::trunc);
  if (!out) return false;
  for (const auto& l : lines) out << l << "\n";
  return static_cast<bool>(out);
}

// All arguments are scanned, so the order and repetition of switches do not matter. Precedence is
// fixed: unit printing, then install, then uninstall, then running the service.
int TServiceApplication::Run(TService& service, const std::vector<std::string>& args) {
  bool install = false, uninstall = false, silent = false, print_unit = false;
  std::string unit_folder;
  for (const auto& a : args) {
    std::string s = SwitchName(a);
    if (s == "install") install = true;
    else if (s == "uninstall") uninstall = true;
    else if (s == "silent") silent = true;
    else if (s == "unit") print_unit = true;
    else if (s.rfind("unit=", 0) == 0) {
      print_unit = true;
      // The match uses the lowercased name, but the folder is cut from the raw argument after its
      // first '=', so "/UNIT=/Opt/X" keeps "/Opt/X".
      unit_folder = a.substr(a.find('=') + 1);  // the folder as given, letter case kept
    }
  }
  if (print_unit) {
    // With a folder, the path is that folder plus the running executable's file name:
    // "/unit=/opt/svc" for /home/dev/build/svcd gives /opt/svc/svcd.
    const std::string exe = unit_folder.empty() ? ExePath()
                                                : IncludeTrailingPathDelimiter(unit_folder) + ExtractFileName(ExePath());
    if (!UsableUnitPath(exe)) {
      std::cerr << "Caminho inválido para o serviço (absoluto, sem espaços nem aspas): " << exe << "\n";
      return 1;
    }
    std::cout << UnitText(service, exe, service.ServiceUser());
    return std::cout ? 0 : 1;
  }
  const std::string unit = SystemdUnitPath(service.Name());
  if (install) {
    if (!UsableUnitPath(ExePath())) {
      std::cerr << "Caminho inválido para o serviço (absoluto, sem espaços nem aspas): " << ExePath() << "\n";
      return 1;
    }
    // systemd refuses a unit whose account does not exist: without the
    // service's own account (the package makes it) the service runs as root.
    std::string user = service.ServiceUser();
    if (!user.empty() && !SystemUserExists(user)) {
      std::cerr << "Usuário " << user << " não encontrado: o serviço será executado como root.\n";
      user.clear();
    }
    ForceDirectories(SystemdUnitDir());
    std::ofstream out(unit, std::ios::trunc);
    out << UnitText(service, ExePath(), user);
    // Closed before the check so that a failure while flushing also counts as a failed install.
    out.close();
    if (!out) {
      std::cerr << "Não foi possível instalar o serviço " << service.Name() << " em " << unit << "\n";
      return 1;
    }
    service.ServiceAfterInstall();
    if (!silent) std::cout << "Serviço " << service.Name() << " instalado em " << unit << "\n";
    return 0;
  }
  if (uninstall) {
    // A unit that is already absent (ENOENT) counts as removed, so uninstalling twice succeeds.
    if (std::remove(unit.c_str()) != 0 && errno != ENOENT) {
      std::cerr << "Não foi possível remover o serviço " << service.Name() << " de " << unit << "\n";
      return 1;
    }
    if (!silent) std::cout << "Serviço " << service.Name() << " removido\n";
    return 0;
  }

  bool started = true;
  service.ServiceStart(started);
  if (!started) return 1;
  // Set before ServiceExecute so the first SIGUSR1 can pause; a refused start returns 1 without
  // running the loop.
  service.status_ = TService::Status::Running;
  service.ServiceExecute();
  // 0 unless RequestStop was given a non-zero code.
  return service.exit_code_.load();
}

}  // namespace lumora
