/*
 * Checks the systemd unit text that SystemdUnitText builds from a program path, a description and
 * a user. The tests cover the hardening lines, the paths it marks unexecutable, read-only or
 * writable, the home-folder rule, and what is left out when the user or description is empty.
 * HasLine splits the text on newlines and compares whole lines, so a setting only counts when it
 * appears exactly as a line of its own. The file also checks which paths UsableUnitPath refuses
 * and how SystemUserExists answers for the accounts of the host it runs on.
 */
#include "platform/systemd_unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/strings.h"

namespace lumora {
namespace {

std::vector<std::string> Lines(const std::string& text) { return Split(text, '\n'); }

// Only whole-line equality counts, so a line holding the text with more appended does not match.
bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text))
    if (l == line) return true;
  return false;
}

TEST(SystemdUnitTest, ConfinesTheServiceToItsFolder) {
  // The fields are the program path, the description and the user, in that order. The path's
  // folder becomes WorkingDirectory and ReadWritePaths, and the user also names the group.
  const std::string unit = SystemdUnitText({"/opt/lumora-tef/SvcLumoraSiTef", "Lumora TEF", "lumora-tef"});
  for (const char* line :
       {"Description=Lumora TEF", "User=lumora-tef", "Group=lumora-tef", "ExecStart=/opt/lumora-tef/SvcLumoraSiTef",
        "WorkingDirectory=/opt/lumora-tef", "Type=notify", "NotifyAccess=main", "WatchdogSec=30", "Restart=on-failure", "UMask=0027",
        "AmbientCapabilities=CAP_NET_BIND_SERVICE", "CapabilityBoundingSet=CAP_NET_BIND_SERVICE",
        "NoNewPrivileges=yes", "ProtectSystem=strict", "ReadWritePaths=/opt/lumora-tef", "ProtectHome=yes",
        "PrivateTmp=yes", "DevicePolicy=closed", "ProtectKernelTunables=yes", "ProtectKernelModules=yes",
        "ProtectKernelLogs=yes", "ProtectClock=yes", "ProtectHostname=yes", "ProtectControlGroups=yes",
        "RestrictNamespaces=yes", "RestrictRealtime=yes", "RestrictSUIDSGID=yes",
        "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6", "SystemCallArchitectures=native",
        "SystemCallFilter=@system-service", "LockPersonality=yes", "WantedBy=multi-user.target"})
    EXPECT_TRUE(HasLine(unit, line)) << line;
  // The PIN pad's device is allowed by a drop-in, never by this unit.
  EXPECT_EQ(unit.find("DeviceAllow="), std::string::npos);
}

TEST(SystemdUnitTest, WhatTheServiceWritesNeverRunsAndItsMemoryHasACeiling) {
  const std::string unit = SystemdUnitText({"/opt/lumora-tef/SvcLumoraSiTef", "Lumora TEF", "lumora-tef"});
  const std::string t = "/opt/lumora-tef/";
  // Each entry is the install folder plus a name, prefixed with "-", which makes systemd skip
  // paths that do not exist. The entries are compared as one whole line, so their order and
  // separators are fixed.
  for (const std::string& line :
       {"NoExecPaths=-" + t + "Log -" + t + "TEF -" + t + "CliSiTef -" + t + "Impressao -" + t + "Journal",
        "ReadOnlyPaths=-" + t + "SvcLumoraSiTef -" + t + "lumora-token -" + t + "lumora-report -" + t + "SumatraPDF.exe -" + t +
            "libmupdf.dll -" + t + "share -" + t + "docs -" + t + "Certificado",
        std::string("MemoryMax=1G")})
    EXPECT_TRUE(HasLine(unit, line)) << line << "\n" << unit;
  // The TEF library is loaded from dll/ and the programs run from the folder.
  EXPECT_EQ(unit.find("NoExecPaths=" + t + "dll"), std::string::npos);
}

TEST(SystemdUnitTest, WithoutAUserOrDescriptionRunsAsRoot) {
  // With the description and user empty, the User=, Group= and Description= lines are left out
  // entirely, while the program's folder is still made writable.
  const std::string unit = SystemdUnitText({"/srv/tef/SvcLumoraSiTef", "", ""});
  EXPECT_EQ(unit.find("User="), std::string::npos);
  EXPECT_EQ(unit.find("Group="), std::string::npos);
  EXPECT_EQ(unit.find("Description="), std::string::npos);
  EXPECT_TRUE(HasLine(unit, "ReadWritePaths=/srv/tef"));
}

// A folder below the home folders stays reachable: they become read-only
// instead of hidden.
TEST(SystemdUnitTest, HomeFoldersReadOnlyForAnInstallBelowThem) {
  // Installs under /home or /root switch ProtectHome to read-only and keep the install folder
  // writable.
  for (const std::string dir : {"/home/ana/lumora", "/root/lumora/build/stage"}) {
    const std::string unit = SystemdUnitText({dir + "/SvcLumoraSiTef", "", ""});
    EXPECT_TRUE(HasLine(unit, "ProtectHome=read-only")) << dir;
    EXPECT_TRUE(HasLine(unit, "ReadWritePaths=" + dir)) << dir;
  }
  // "/homes" shares its first characters with "/home" but is a different folder, so it keeps
  // ProtectHome=yes.
  EXPECT_TRUE(HasLine(SystemdUnitText({"/homes/x/SvcLumoraSiTef", "", ""}), "ProtectHome=yes"));
}

TEST(SystemdUnitTest, UsablePaths) {
  EXPECT_TRUE(UsableUnitPath("/opt/lumora-tef/SvcLumoraSiTef"));
  // Refused paths are: empty, relative, containing a blank, containing a newline (which would
  // start a new unit line), a percent specifier, a quote or a backslash.
  for (const char* bad : {"", "opt/x", "/opt/lumora tef/x", "/opt/x\nUser=root", "/opt/%h/x", "/opt/\"x\"", "/opt/a\\b"})
    EXPECT_FALSE(UsableUnitPath(bad)) << bad;
}

TEST(SystemdUnitTest, UserExistence) {
  // The result depends on the host's user database: root must exist, while a made-up name and the
  // empty name must not.
  EXPECT_TRUE(SystemUserExists("root"));
  EXPECT_FALSE(SystemUserExists("no-such-user-lumora"));
  EXPECT_FALSE(SystemUserExists(""));
}

}  // namespace
}  // namespace lumora
