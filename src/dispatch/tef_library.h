#pragma once
// Where the TEF library is: the setting tef_library of [sitef], a path
// relative to the install folder (default dll/CliSiTef32I.dll), so that the
// TEF vendor's own Linux build is used under its own file name. Read at every
// session start and by "/version"; any thread.
#include <string>

#include "platform/ini_file.h"

namespace lumora {

struct TTefLibraryFile {
  std::string folder;  // with a trailing "/"; the library's own files (CONFITLS.INI) go here too
  std::string name;    // the file name in that folder
};

inline constexpr const char* kTefLibrarySetting = "tef_library";
inline constexpr const char* kDefaultTefLibrary = "dll/CliSiTef32I.dll";

// From the service's settings (the default without them), relative to the
// executable's folder. A blank value, or one that names no file (ends in
// "/"), takes the default; an absolute path is used as it is.
TTefLibraryFile ConfiguredTefLibrary(const TIniFile* settings);
// The same rule for a value as read from the settings.
TTefLibraryFile TefLibraryFromSetting(const std::string& value, const std::string& install_dir);

}  // namespace lumora
