#pragma once
// The settings of the service's own surface (who may connect, TLS, bounds on
// what clients can make the service hold), declared once in one table with
// name, default and bounds, and read from the settings file through TIniFile.
// Pure functions over a TIniFile; thread-safe as TIniFile is.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ini_file.h"

namespace lumora {

struct TSettingDef {
  const char* name;
  const char* def;  // the default, as written in the file
  int64_t min;      // integer settings: bounds; a value outside takes the default
  int64_t max;
  const char* meaning;
};

// Every setting of the table; the README's settings table lists the same.
const std::vector<TSettingDef>& SecuritySettings();
const TSettingDef& SettingDef(const std::string& name);  // throws std::out_of_range

// Section "[sitef]" of the settings file.
int64_t ReadSettingInt(const TIniFile& ini, const std::string& name);
std::string ReadSettingString(const TIniFile& ini, const std::string& name);
// A list setting: items separated by commas or blanks, empty items dropped.
std::vector<std::string> ReadSettingList(const TIniFile& ini, const std::string& name);
std::vector<std::string> SplitSettingList(const std::string& value);

}  // namespace lumora
