#pragma once
// Paths of the install tree and small file-system helpers. The executable's
// folder comes from /proc/self/exe; tests point it at a temporary folder with
// SetExeDirForTesting. Thread-safe.
#include <string>

namespace lumora {

// The running executable's full path and folder (folder ends with '/').
std::string ExePath();
std::string ExeDir();
// Overrides the folder (and the executable name used for the .ini path);
// an empty dir restores the real one.
void SetExeDirForTesting(const std::string& dir, const std::string& exe_name = "SvcLumoraSiTef");

std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExcludeTrailingPathDelimiter(const std::string& path);
std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);  // with trailing '/'
std::string ChangeFileExt(const std::string& path, const std::string& ext);

// Creates every missing folder of the path; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
// Creates one folder level; true when it exists afterwards.
bool CreateDir(const std::string& path);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// $TMPDIR, else /tmp; with trailing '/'.
std::string TempDir();

}  // namespace lumora
