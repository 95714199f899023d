#include "platform/settings.h"

#include <stdexcept>

#include "platform/strings.h"

namespace lumora {

const std::vector<TSettingDef>& SecuritySettings() {
  static const std::vector<TSettingDef> table = {
      {"listen_address", "127.0.0.1,::1", 0, 0, "addresses the listener binds (list)"},
      {"allowed_origins", "", 0, 0,
       "origins a browser handshake may come from (list); empty: loopback pages only; * admits all"},
      {"tls_min_version", "1.2", 0, 0, "lowest TLS version accepted: 1.2 or 1.3"},
      {"max_connections", "512", 1, 10000, "connections served at once"},
      {"max_connections_without_session", "256", 1, 10000,
       "connections that hold no live session; one more closes the oldest of them"},
      {"handshake_timeout_seconds", "10", 1, 300, "seconds from accept to the end of the WebSocket upgrade"},
      {"max_sessions", "1000", 1, 1000000, "live sessions; expired ones are purged at every session start"},
      {"max_sessions_per_token", "4", 1, 1000, "live sessions started with one token; one more ends the oldest"},
      {"max_incoming_mib", "128", 1, 4096, "MiB held by incoming messages across all connections"},
      {"max_print_jobs", "32", 1, 10000, "documents the print queue holds (waiting and printing)"},
      {"max_print_mib", "128", 1, 16384, "MiB of documents the print queue holds (waiting and printing)"},
      {"token_key_file_next", "", 0, 0, "a second token key file that also verifies session tokens (key change-over)"},
      {"token_key_min_bytes", "32", 0, 4096, "shortest key a token key file may hold"},
      {"journal_max_operations", "20000", 10, 1000000,
       "operations the journal keeps; beyond it those that moved no money are dropped early"},
      {"journal_max_mib", "32", 1, 1024, "MiB of lines the journal keeps, with the same rule"},
  };
  return table;
}

const TSettingDef& SettingDef(const std::string& name) {
  for (const auto& s : SecuritySettings())
    if (SameText(s.name, name)) return s;
  throw std::out_of_range("unknown setting " + name);
}

int64_t ReadSettingInt(const TIniFile& ini, const std::string& name) {
  const TSettingDef& setting = SettingDef(name);
  const int64_t def = std::stoll(setting.def);
  const std::string text = Trim(ini.ReadString("sitef", setting.name, ""));
  if (text.empty()) return def;
  try {
    size_t used = 0;
    int64_t v = std::stoll(text, &used, 10);
    if (used != text.size() || v < setting.min || v > setting.max) return def;
    return v;
  } catch (const std::exception&) {
    return def;
  }
}

std::string ReadSettingString(const TIniFile& ini, const std::string& name) {
  const TSettingDef& setting = SettingDef(name);
  return Trim(ini.ReadString("sitef", setting.name, setting.def));
}

std::vector<std::string> SplitSettingList(const std::string& value) {
  std::vector<std::string> items;
  std::string cur;
  for (char ch : value + ",") {
    if (ch == ',' || static_cast<unsigned char>(ch) <= ' ') {
      if (!cur.empty()) items.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  return items;
}

std::vector<std::string> ReadSettingList(const TIniFile& ini, const std::string& name) {
  return SplitSettingList(ReadSettingString(ini, name));
}

}  // namespace lumora
