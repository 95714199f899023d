#pragma once
// Shell helpers of the package tests: run a command, read its output, find a
// built package, look up an account, run the packaged service.
#include <gtest/gtest.h>
#include <pwd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/wss_client.h"
#include "platform/process.h"
#include "support/test_support.h"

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

// Runs the service of the install tree (as account when it is not empty) and
// waits until it listens on port; fails the test when it ends first or never
// listens.
inline void RunPackagedService(std::optional<TChildProcess>& service, const std::string& tree, int port,
                               const std::string& account) {
  std::vector<std::string> argv{tree + "SvcLumoraSiTef"};
  if (!account.empty())
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=" + account, "--regid=" + account, "--init-groups", "--"});
  service.emplace(TChildProcess::Spawn(argv));
  bool ended = false;
  const bool listening = Eventually([&] {
    WssClient probe;
    if (probe.Connect(port, "", 2000)) return true;
    ended = !(service->Running() && service->Wait(0) == TChildProcess::TWaitResult::TimedOut);
    return ended;
  });
  ASSERT_FALSE(ended) << "the packaged service ended with " << service->ExitCode();
  ASSERT_TRUE(listening) << "the packaged service did not listen on " << port;
}

}  // namespace lumora::test
