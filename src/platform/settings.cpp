/*
 * Declares every service setting once in a table and reads the values from the [sitef] section of
 * a TIniFile through typed readers. Each reader finds its row by case-insensitive name and checks
 * that the row's type suits the reader. When the file holds no usable value it falls back to the
 * row's default, which is kept as text. Integers are also checked against the row's bounds, and
 * lists are split on commas and blanks. allowed_origins adds a rule for settings files that exist
 * but lack the key.
 */
#include "platform/settings.h"

#include <cstdint>
#include <initializer_list>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/strings.h"

namespace lumora {

namespace {

// The bounds given to settings that take every value a 32-bit int holds.
constexpr int64_t kIntMin = INT32_MIN;
constexpr int64_t kIntMax = INT32_MAX;
constexpr TSettingType kInt = TSettingType::Integer;
constexpr TSettingType kBool = TSettingType::Bool;
constexpr TSettingType kText = TSettingType::Text;
constexpr TSettingType kList = TSettingType::List;
constexpr TSettingType kPath = TSettingType::Path;
constexpr TSettingType kWritten = TSettingType::Written;
// The "when" text shared by the rows read once at start.
constexpr const char* kAtStart = "at start and continue";

}  // namespace

// A function-local static, built on the first call and returned by reference, so every caller sees
// the same rows in the same order.
const std::vector<TSettingDef>& ServiceSettings() {
  // The settings that predate the bounds (server_port, pdv_number) take every
  // integer, as they always did; the reader decides what a value means.
  static const std::vector<TSettingDef> table = {
      {"server_port", kInt, "0", kIntMin, kIntMax, kAtStart, "TCP port of the listener; 0 or less means 443"},
      {"printer", kText, "", 0, 0, "at start and at every print", "CUPS queue of the print jobs; empty refuses printing"},
      {"pdv_number", kInt, "0", kIntMin, kIntMax, "at session start", "point-of-sale number of the TEF terminal"},
      {"qrcode_on_pinpad", kBool, "0", 0, 0, "at session start", "1: the PIN pad shows QR codes"},
      {"tls_gateway_host", kText, "localhost", 0, 0, "at session start", "host of the TEF gateway's TLS endpoint"},
      {"tef_library", kPath, "dll/CliSiTef32I.dll", 0, 0, "at session start and by \"/version\"",
       "the TEF library's file"},
      {"log_retention_days", kInt, "0", kIntMin, kIntMax,
       "once a day (at start and at the first check after midnight)", "days the daily logs are kept; 0 keeps all"},
      {"token_key_file", kPath, "", 0, 0, kAtStart, "file of the chain's token key; empty: the built-in key"},
      {"token_key_file_next", kPath, "", 0, 0, kAtStart,
       "a second token key file that also verifies session tokens (key change-over)"},
      {"token_key_min_bytes", kInt, "32", 0, 4096, kAtStart, "shortest key a token key file may hold"},
      {"sales_api_ca_file", kPath, "", 0, 0, "at every registration", "authorities of the sales API's certificate"},
      {"sales_api_verify_tls", kBool, "1", 0, 0, "at every registration (warned at start)",
       "0: the sales API's certificate is not checked"},
      {"need_update", kWritten, "", 0, 0, "written by \"/version\"", "the last version announced by the front end"},
      {"download_url", kWritten, "", 0, 0, "written by \"/version\"", "the last version announced by the front end"},
      {"version", kWritten, "", 0, 0, "written by \"/version\"", "the last version announced by the front end"},
      {"listen_address", kList, "127.0.0.1,::1", 0, 0, kAtStart, "addresses the listener binds"},
      {"allowed_origins", kList, "", 0, 0, kAtStart,
       "origins a browser handshake may come from; empty: loopback pages only; * admits all"},
      {"tls_min_version", kText, "1.2", 0, 0, kAtStart, "lowest TLS version accepted: 1.2 or 1.3"},
      {"max_connections", kInt, "512", 1, 10000, kAtStart, "connections served at once"},
      {"max_connections_without_session", kInt, "256", 1, 10000, kAtStart,
       "connections that hold no live session; one more closes the oldest of them"},
      {"handshake_timeout_seconds", kInt, "10", 1, 300, kAtStart,
       "seconds from accept to the end of the WebSocket upgrade"},
      {"max_incoming_mib", kInt, "128", 1, 4096, kAtStart, "MiB held by incoming messages across all connections"},
      {"max_sessions", kInt, "1000", 1, 1000000, "at every session start",
       "live sessions; expired ones are removed every second and at every session start"},
      {"max_sessions_per_token", kInt, "4", 1, 1000, "at every session start",
       "live sessions started with one token; one more ends the oldest"},
      {"max_connections_per_session", kInt, "8", 1, 10000, "at every session start",
       "connections that name one session; one more closes the oldest of them that runs no TEF operation"},
      {"max_print_jobs", kInt, "32", 1, 10000, "at start", "documents the print queue holds (waiting and printing)"},
      {"max_print_mib", kInt, "128", 1, 16384, "at start",
       "MiB of documents the print queue holds (waiting and printing)"},
      {"journal_max_operations", kInt, "20000", 10, 1000000, "at start",
       "operations the journal keeps; beyond it those that moved no money are dropped early"},
      {"journal_max_mib", kInt, "32", 1, 1024, "at start", "MiB of lines the journal keeps, with the same rule"},
      {"metrics_file", kPath, "", 0, 0, "at start",
       "file of the service's metrics for the node exporter's textfile collector; empty: none written"},
      {"metrics_interval_seconds", kInt, "15", 1, 3600, "at start",
       "seconds between two writes of the metrics file (it is also written soon after each operation ends)"},
      {"orphan_timeout_seconds", kInt, "120", 0, 3600, "at every \"/transaction\"",
       "how long an operation with a request id whose connection ended may wait, before its approval, for nobody"},
      {"log_connection_mib_per_day", kInt, "16", 1, 4096, "at start",
       "MiB a day the lines of connections without a session may add to each log; past it they are counted only"},
      {"log_min_free_mib", kInt, "256", 0, 1048576, "at start",
       "below this free space on the log's disk the lines of connections without a session are counted only"},
      {"max_transaction_value", kText, "999999999,99", 0, 0, "at every \"/transaction\"",
       "largest amount of a payment or cancellation, in reais; not an amount, or above the default, takes the default"},
      {"registration_token_claims", kBool, "0", 0, 0, "at every registration",
       "1: the sales API registration token carries iat, exp, jti and sale_id"},
  };
  return table;
}

// Linear search by case-insensitive name; the first matching row wins. An unknown name throws
// instead of reading some default, so a mistyped name fails on first use.
const TSettingDef& SettingDef(const std::string& name) {
  for (const auto& s : ServiceSettings())
    if (SameText(s.name, name)) return s;
  throw std::out_of_range("unknown setting " + name);
}

namespace {

// Shared by every reader. Written rows match no reader's type list, so reading one as a setting
// throws.
const TSettingDef& TypedDef(const std::string& name, std::initializer_list<TSettingType> types) {
  const TSettingDef& setting = SettingDef(name);
  for (TSettingType t : types)
    if (setting.type == t) return setting;
  throw std::logic_error("setting " + name + " is read as another type");
}

}  // namespace

int64_t ReadSettingInt(const TIniFile& ini, const std::string& name) {
  const TSettingDef& setting = TypedDef(name, {TSettingType::Integer});
  // Every Integer row's default text is a decimal within its own bounds, so this parse and the
  // fallback below always give an allowed value.
  const int64_t def = std::stoll(setting.def);
  // Trimmed, so " 42 " reads as 42; a missing key or a blank value takes the default.
  const std::string text = Trim(ini.ReadString("sitef", setting.name, ""));
  if (text.empty()) return def;
  try {
    size_t used = 0;
    // stoll throws on text without digits or out of the int64 range. used must reach the end, so
    // "12abc" and "1.5" take the default, and so does a value outside [min, max]:
    // max_connections=20000 reads as 512.
    int64_t v = std::stoll(text, &used, 10);
    if (used != text.size() || v < setting.min || v > setting.max) return def;
    return v;
  } catch (const std::exception&) {
    return def;
  }
}

bool ReadSettingBool(const TIniFile& ini, const std::string& name) {
  const TSettingDef& setting = TypedDef(name, {TSettingType::Bool});
  // A default of "1" means true; how other text maps to a bool is TIniFile::ReadBool's rule.
  return ini.ReadBool("sitef", setting.name, std::string(setting.def) == "1");
}

std::string ReadSettingString(const TIniFile& ini, const std::string& name) {
  const TSettingDef& setting = TypedDef(name, {TSettingType::Text, TSettingType::Path});
  // Text and Path share this reader; a relative path is returned as written, for the caller to
  // resolve.
  return Trim(ini.ReadString("sitef", setting.name, setting.def));
}

std::vector<std::string> SplitSettingList(const std::string& value) {
  std::vector<std::string> items;
  std::string cur;
  // The appended comma flushes the last item. Any byte at or below ' ' also separates items, so "
  // a, ,b " gives {"a", "b"}, and empty input gives an empty list.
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
  const TSettingDef& setting = TypedDef(name, {TSettingType::List});
  return SplitSettingList(Trim(ini.ReadString("sitef", setting.name, setting.def)));
}

std::vector<std::string> ReadAllowedOrigins(const TIniFile& ini, bool* legacy) {
  // Legacy only when the file exists. A missing file reads the default, an empty list (loopback
  // pages only), while an existing file without the key admits every origin.
  const bool before_the_setting = FileExists(ini.FileName()) && !ini.ValueExists("sitef", "allowed_origins");
  if (legacy) *legacy = before_the_setting;
  if (before_the_setting) return {"*"};
  return ReadSettingList(ini, "allowed_origins");
}

// Only an item that is exactly "*" counts; "*x" does not.
bool EveryOriginAdmitted(const std::vector<std::string>& origins) {
  for (const std::string& origin : origins)
    if (origin == "*") return true;
  return false;
}

}  // namespace lumora
