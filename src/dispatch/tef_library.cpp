/*
 * Resolves the tef_library setting to the library's folder and file name, relative to the
 * executable's folder unless the path is absolute.
 */
#include "dispatch/tef_library.h"

#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/strings.h"

namespace lumora {

TTefLibraryFile TefLibraryFromSetting(const std::string& value, const std::string& install_dir) {
  std::string path = Trim(value);
  // A blank or folder-only value takes the default, so path is never empty when path[0] is read
  // below.
  if (path.empty() || path.back() == '/') path = kDefaultTefLibrary;
  if (path[0] != '/') path = IncludeTrailingPathDelimiter(install_dir) + path;
  return {ExtractFilePath(path), ExtractFileName(path)};
}

TTefLibraryFile ConfiguredTefLibrary(const TIniFile* settings) {
  std::string value = kDefaultTefLibrary;
  if (settings) value = ReadSettingString(*settings, kTefLibrarySetting);
  return TefLibraryFromSetting(value, ExeDir());
}

}  // namespace lumora
