#pragma once
// Every setting of the service, declared once in one table with name, type,
// default, bounds and when the service reads it, and read from the settings
// file (section "[sitef]") through TIniFile only by the functions below. The
// README's settings table lists the same rows. Pure functions over a
// TIniFile; thread-safe as TIniFile is.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ini_file.h"

namespace lumora {

enum class TSettingType {
  Integer,  // decimal; a value outside [min, max] or not a number takes the default
  Bool,     // 1/0 or true/false; anything else takes the default
  Text,
  List,     // items separated by commas or blanks
  Path,     // a file; a relative path is taken from the executable's folder by the reader
  Written,  // written by the service ("/version"), never read as a setting
};

struct TSettingDef {
  const char* name;
  TSettingType type;
  const char* def;  // the default, as written in the file
  int64_t min;      // Integer settings: bounds
  int64_t max;
  const char* when;  // when the service reads it (the README's column, word for word)
  const char* meaning;
};

// Every setting of the table.
const std::vector<TSettingDef>& ServiceSettings();
const TSettingDef& SettingDef(const std::string& name);  // throws std::out_of_range

// Each reader throws std::logic_error for a setting of another type.
int64_t ReadSettingInt(const TIniFile& ini, const std::string& name);
bool ReadSettingBool(const TIniFile& ini, const std::string& name);
// Text and Path settings, trimmed.
std::string ReadSettingString(const TIniFile& ini, const std::string& name);
// A list setting: items separated by commas or blanks, empty items dropped.
std::vector<std::string> ReadSettingList(const TIniFile& ini, const std::string& name);
std::vector<std::string> SplitSettingList(const std::string& value);

// allowed_origins as the listener applies it. A settings file that exists
// but has no allowed_origins line was written before the setting existed and
// keeps the meaning it had then: every origin ({"*"}, legacy set to true).
std::vector<std::string> ReadAllowedOrigins(const TIniFile& ini, bool* legacy = nullptr);
bool EveryOriginAdmitted(const std::vector<std::string>& origins);

}  // namespace lumora
