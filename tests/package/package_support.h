#pragma once
// Shell helpers of the package tests: run a command, read its output, find a
// built package, look up an account.
#include <pwd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

namespace lumora::test {

inline int Shell(const std::string& command) { return std::system(command.c_str()); }

inline std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The built .deb of package in LUMORA_PACKAGES_DIR; empty when there is none.
inline std::string Deb(const std::string& package) {
  for (const auto& e : std::filesystem::directory_iterator(LUMORA_PACKAGES_DIR))
    if (std::regex_match(e.path().filename().string(), std::regex(package + "_[^_]+_[^_]+\\.deb")))
      return e.path().string();
  return "";
}

inline uid_t UidOf(const std::string& name) {
  struct passwd* pw = getpwnam(name.c_str());
  return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

}  // namespace lumora::test
