#pragma once
// The text of the service's systemd unit, in one place for both writers: the
// executable's /install switch and the Debian package (whose build asks the
// executable for it with /unit). The unit confines the service to what it
// needs: its own install folder writable, the network for its listener, the
// TEF gateway and the sales API, the local CUPS socket for printing, and one
// capability (binding port 443). Pure function; any thread.
#include <string>

namespace lumora {

struct TSystemdUnitOptions {
  std::string exe_path;     // absolute path of the executable; its folder is the install folder
  std::string description;  // empty: no Description= line
  std::string user;         // empty: the unit runs as root
};

std::string SystemdUnitText(const TSystemdUnitOptions& options);

// A path the unit can name as it stands: absolute, without blanks, control
// characters, quotes, backslashes or "%" (which systemd would split, expand
// or read as a specifier).
bool UsableUnitPath(const std::string& path);

// True when the local account exists (the unit names it only then, since
// systemd refuses to start a unit whose User= is unknown).
bool SystemUserExists(const std::string& name);

}  // namespace lumora
