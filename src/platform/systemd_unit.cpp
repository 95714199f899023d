#include "platform/systemd_unit.h"

#include <pwd.h>
#include <sys/types.h>

#include <sstream>
#include <vector>

#include "platform/paths.h"

namespace lumora {
namespace {

// systemd hides the home folders entirely with ProtectHome=yes, and a
// ReadWritePaths= below a hidden folder would not be reachable: a development
// install under a home folder gets them read-only instead, with its own
// folder writable.
bool UnderHomeFolders(const std::string& dir) {
  for (const char* home : {"/home/", "/root/", "/run/user/"})
    if ((dir + "/").rfind(home, 0) == 0) return true;
  return false;
}

}  // namespace

std::string SystemdUnitText(const TSystemdUnitOptions& o) {
  const std::string dir = ExcludeTrailingPathDelimiter(ExtractFilePath(o.exe_path));
  std::ostringstream u;
  u << "[Unit]\n";
  if (!o.description.empty()) u << "Description=" << o.description << "\n";
  u << "After=network-online.target\n"
    << "Wants=network-online.target\n"
    << "\n[Service]\n"
    // Started once it listens and has read its journal; the listener's loop
    // pings the watchdog, so a hung listener is restarted (Restart=).
    << "Type=notify\n"
    << "NotifyAccess=main\n"
    << "WatchdogSec=30\n";
  if (!o.user.empty()) u << "User=" << o.user << "\n" << "Group=" << o.user << "\n";
  u << "ExecStart=" << o.exe_path << "\n"
    << "WorkingDirectory=" << dir << "\n"
    << "Restart=on-failure\n"
    << "RestartSec=2\n"
    << "KillSignal=SIGTERM\n"
    << "TimeoutStopSec=60\n"
    // Above what the highest connection cap (max_connections) needs.
    << "LimitNOFILE=65536\n"
    << "UMask=0027\n"
    // Port 443 without root; no other capability, not even for root.
    << "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
    << "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
    << "NoNewPrivileges=yes\n"
    // Everything read-only but the install folder, where the settings file
    // is replaced whole and the TEF library writes its files; inside it the
    // programs, documents and certificates stay read-only. Not the token key:
    // a file mounted read-only would hide a key replaced for a change-over.
    << "ProtectSystem=strict\n"
    << "ReadWritePaths=" << dir << "\n"
    << "ReadOnlyPaths=-" << o.exe_path << " -" << dir << "/lumora-token -" << dir << "/lumora-report -" << dir << "/SumatraPDF.exe -" << dir
    << "/libmupdf.dll -" << dir << "/share -" << dir << "/docs -" << dir << "/Certificado\n"
    // Nothing written by the service or a client's data runs as a program;
    // dll/ and the folder itself hold what does.
    << "NoExecPaths=-" << dir << "/Log -" << dir << "/TEF -" << dir << "/CliSiTef -" << dir << "/Impressao -" << dir
    << "/Journal\n"
    // Well above what hostile input can make the service hold (300 MB
    // measured), so only a leak or a fault reaches it; restarted then.
    << "MemoryMax=1G\n"
    << "ProtectHome=" << (UnderHomeFolders(dir) ? "read-only" : "yes") << "\n"
    << "PrivateTmp=yes\n"
    // No device but the pseudo-devices; a PIN pad's serial or USB device is
    // allowed by a drop-in (DeviceAllow=) that names it.
    << "DevicePolicy=closed\n"
    << "ProtectKernelTunables=yes\n"
    << "ProtectKernelModules=yes\n"
    << "ProtectKernelLogs=yes\n"
    << "ProtectClock=yes\n"
    << "ProtectHostname=yes\n"
    << "ProtectControlGroups=yes\n"
    << "ProtectProc=invisible\n"
    << "PrivateMounts=yes\n"
    << "RestrictNamespaces=yes\n"
    << "RestrictRealtime=yes\n"
    << "RestrictSUIDSGID=yes\n"
    // AF_UNIX reaches the CUPS scheduler's socket; AF_INET/AF_INET6 the
    // listener, the TEF gateway and the sales API.
    << "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
    << "LockPersonality=yes\n"
    << "RemoveIPC=yes\n"
    << "SystemCallArchitectures=native\n"
    << "SystemCallFilter=@system-service\n"
    << "SystemCallFilter=~@privileged @resources\n"
    << "SystemCallErrorNumber=EPERM\n"
    << "\n[Install]\n"
    << "WantedBy=multi-user.target\n";
  return u.str();
}

bool UsableUnitPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  for (unsigned char c : path)
    if (c <= ' ' || c == 0x7F || c == '"' || c == '\'' || c == '\\' || c == '%') return false;
  return true;
}

bool SystemUserExists(const std::string& name) {
  if (name.empty()) return false;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  return getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr;
}

}  // namespace lumora
