/*
 * Path helpers that work on strings split at '/', plus file-system checks through stat and mkdir.
 * ExePath reads /proc/self/exe once and caches it, unless a folder set by SetExeDirForTesting is
 * in force. g_mu guards the two test strings.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace lumora {
namespace {
std::mutex g_mu;
std::string g_test_dir;
std::string g_test_exe;

std::string RealExePath() {
  char buf[4096];
  // readlink adds no terminator, hence the byte held back and set below; a failure gives an empty
  // path.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  return buf;
}
}  // namespace

std::string ExePath() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // The override is checked on every call, ahead of the cached path, so it can be set or cleared
    // at any time.
    if (!g_test_dir.empty()) return g_test_dir + g_test_exe;
  }
  // Read once: the process keeps its executable, and after a package upgrade
  // replaced the file the link would name it "(deleted)". It also spares
  // every "/version" request a system call.
  static const std::string real = RealExePath();
  return real;
}

std::string ExeDir() { return ExtractFilePath(ExePath()); }

void SetExeDirForTesting(const std::string& dir, const std::string& exe_name) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_test_dir = dir.empty() ? "" : IncludeTrailingPathDelimiter(dir);
  g_test_exe = exe_name;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string ExtractFileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFilePath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: ("/a.b/c", ".ini") gives "/a.b/c.ini", while
  // ("/x/app.conf", ".ini") gives "/x/app.ini".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ext;
  return path.substr(0, dot) + ext;
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // Anything that is not a folder counts, and stat follows links.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  // A file of that name gives false; only an existing folder counts.
  return errno == EEXIST && DirectoryExists(path);
}

bool ForceDirectories(const std::string& path) {
  std::string p = ExcludeTrailingPathDelimiter(path);
  if (p.empty()) return false;
  if (DirectoryExists(p)) return true;
  std::string parent = ExtractFilePath(p);
  // Recurses toward the top: "/a/b" first forces "/a/", whose parent "/" ends the climb, as ""
  // does for a relative path.
  if (!parent.empty() && parent != "/" && !ForceDirectories(parent)) return false;
  return CreateDir(p);
}

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR is treated as unset.
  return IncludeTrailingPathDelimiter(t && *t ? t : "/tmp");
}

}  // namespace lumora
