/*
 * Builds the simulator's Settings. DefaultSettings fills in the built-in values and five
 * authoriser rules. LoadSettings reads the ini file over them, checking each value; a bad value
 * adds a warning and keeps the default, so loading never fails. ParseRule turns one rule text into
 * an AuthoriserRule. Decide then picks the rule for a transaction, first by card ending, then by
 * the cents of the amount.
 */
#include "sim_settings.h"

#include <climits>

#include "platform/ini_file.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "sim_text.h"

namespace lumora::sim {
namespace {

void AddRule(std::map<int, AuthoriserRule>& cents, std::map<std::string, AuthoriserRule>& cards, int number,
             const AuthoriserRule& rule) {
  // Each default rule is stored twice: under its cents value and under its number as a four-digit
  // card ending, so 51 becomes cents 51 and ending "0051".
  cents[number] = rule;
  cards[PadLeft(std::to_string(number), 4, '0')] = rule;
}

int ReadBounded(const TIniFile& ini, const std::string& section, const std::string& key, int def, int lo,
                int hi, std::vector<std::string>& warnings) {
  // A missing key keeps the default with no warning. A present key that is not a number, or is out
  // of range, is warned about and also keeps the default: PollDelayMs=20000 leaves 300.
  if (!ini.ValueExists(section, key)) return def;
  const std::string text = ini.ReadString(section, key, "");
  auto v = ParseInt(text);
  if (!v || *v < lo || *v > hi) {
    warnings.push_back("[" + section + "] " + key + "=" + text + " ignored: expected " + std::to_string(lo) +
                       " to " + std::to_string(hi));
    return def;
  }
  return static_cast<int>(*v);
}

std::optional<int32_t> ReadOptionalCode(const TIniFile& ini, const std::string& key,
                                        std::vector<std::string>& warnings) {
  const std::string text = Trim(ini.ReadString("Simulator", key, ""));
  // Missing or blank means the result is not forced.
  if (text.empty()) return std::nullopt;
  std::optional<int32_t> v = ParseInt32(text);
  // A non-number still returns nullopt, as v is empty, so a bad value behaves like no value, plus
  // a warning.
  if (!v) warnings.push_back("[Simulator] " + key + "=" + text + " ignored: not a number");
  return v;
}

std::string ResolvePath(const std::string& ini_path, const std::string& value) {
  const std::string v = Trim(value);
  // An empty value stays empty (no file) and a value starting with '/' is used as it stands; any
  // other value is placed after the folder ExtractFilePath gives for the ini path.
  if (v.empty() || v[0] == '/') return v;
  return ExtractFilePath(ini_path) + v;
}

}  // namespace

Settings DefaultSettings() {
  Settings s;
  // These catch cents 51 to 55 and card endings 0051 to 0055; the default card ends in 1234, so by
  // default only the amount's cents decide.
  AddRule(s.cents_rules, s.card_rules, 51, {Outcome::kDecline, 51, "SALDO INSUFICIENTE"});
  AddRule(s.cents_rules, s.card_rules, 52, {Outcome::kDecline, 5, "TRANSACAO NAO AUTORIZADA"});
  AddRule(s.cents_rules, s.card_rules, 53, {Outcome::kFail, -43, "FALHA NA COMUNICACAO COM A OPERADORA"});
  AddRule(s.cents_rules, s.card_rules, 54, {Outcome::kNoConnection, 0, ""});
  AddRule(s.cents_rules, s.card_rules, 55, {Outcome::kSlow, 0, ""});
  return s;
}

std::optional<AuthoriserRule> ParseRule(const std::string& text) {
  const std::string t = Trim(text);
  const size_t sp = t.find(' ');
  // Without a blank, sp is npos and the whole text is the word. The word is lowercased, so
  // "Decline" and "DECLINE" both match.
  const std::string word = LowerCase(t.substr(0, sp));
  const std::string rest = sp == std::string::npos ? "" : Trim(t.substr(sp + 1));
  // These three outcomes take no arguments; anything after them makes the rule fail to parse.
  if (word == "approve" && rest.empty()) return AuthoriserRule{Outcome::kApprove, 0, ""};
  if (word == "noconnection" && rest.empty()) return AuthoriserRule{Outcome::kNoConnection, 0, ""};
  if (word == "slow" && rest.empty()) return AuthoriserRule{Outcome::kSlow, 0, ""};
  if (word != "decline" && word != "fail") return std::nullopt;
  const size_t sp2 = rest.find(' ');
  auto code = ParseInt(rest.substr(0, sp2));
  if (!code) return std::nullopt;
  // The message is optional and trimmed: "decline 51 SALDO INSUFICIENTE" gives code 51 with that
  // message, while "decline 51" gives an empty message.
  const std::string message = sp2 == std::string::npos ? "" : Trim(rest.substr(sp2 + 1));
  if (word == "decline") {
    // Decline codes must be 1 to 9999.
    if (*code <= 0 || *code > 9999) return std::nullopt;
    return AuthoriserRule{Outcome::kDecline, static_cast<int32_t>(*code), message};
  }
  // A failure must not look like the loop's continue code or success.
  if (*code >= 0 || *code < -9999) return std::nullopt;
  return AuthoriserRule{Outcome::kFail, static_cast<int32_t>(*code), message};
}

Settings LoadSettings(const std::string& ini_path, std::vector<std::string>& warnings) {
  // Starting from the defaults means ini rules add to the built-in ones or replace them by key,
  // and never remove them.
  Settings s = DefaultSettings();
  TIniFile ini(ini_path);
  s.pinpad_presence = ReadBounded(ini, "PinPad", "Presence", s.pinpad_presence, -1000, 1000, warnings);
  const std::string card = Trim(ini.ReadString("PinPad", "Card", s.card));
  // A missing key returns the current card, which passes the check; a value that is present but
  // not 13 to 19 digits is warned about and the previous card is kept.
  if (AllDigits(card) && card.size() >= 13 && card.size() <= 19) {
    s.card = card;
  } else {
    warnings.push_back("[PinPad] Card=" + card + " ignored: expected 13 to 19 digits");
  }
  // The identification fields are only trimmed and never checked; the merchant fields below are
  // not even trimmed.
  s.card_id = Trim(ini.ReadString("PinPad", "CardId", s.card_id));
  s.card_id_text = Trim(ini.ReadString("PinPad", "CardIdText", s.card_id_text));

  const std::string sim = "Simulator";
  s.poll_delay_ms = ReadBounded(ini, sim, "PollDelayMs", s.poll_delay_ms, 0, 10000, warnings);
  s.finalise_delay_ms = ReadBounded(ini, sim, "FinaliseDelayMs", s.finalise_delay_ms, 0, 60000, warnings);
  s.card_polls = ReadBounded(ini, sim, "CardPolls", s.card_polls, 0, 1000, warnings);
  s.pin_polls = ReadBounded(ini, sim, "PinPolls", s.pin_polls, 0, 1000, warnings);
  s.host_polls = ReadBounded(ini, sim, "HostPolls", s.host_polls, 0, 1000, warnings);
  s.pix_polls = ReadBounded(ini, sim, "PixPolls", s.pix_polls, 0, 1000, warnings);
  s.slow_polls = ReadBounded(ini, sim, "SlowPolls", s.slow_polls, 0, 100000, warnings);
  s.max_instalments = ReadBounded(ini, sim, "MaxInstalments", s.max_instalments, 2, 99, warnings);
  s.host_online = ini.ReadBool(sim, "HostOnline", s.host_online);
  s.pix_function = ReadBounded(ini, sim, "PixFunction", s.pix_function, 0, 999999, warnings);
  s.merchant_name = ini.ReadString(sim, "MerchantName", s.merchant_name);
  s.establishment_code = ini.ReadString(sim, "EstablishmentCode", s.establishment_code);
  s.config_result = ReadOptionalCode(ini, "ConfigResult", warnings);
  s.start_result = ReadOptionalCode(ini, "StartResult", warnings);

  for (const std::string& key : ini.ReadSection("Authoriser")) {
    const std::string value = ini.ReadString("Authoriser", key, "");
    auto rule = ParseRule(value);
    // The rule text is checked before the key, so a bad key with a bad rule is reported only as
    // "not a rule".
    if (!rule) {
      warnings.push_back("[Authoriser] " + key + "=" + value + " ignored: not a rule");
      continue;
    }
    // Cents keys must be exactly "Cents" plus two digits, e.g. Cents07 becomes cents 7. Changing
    // Cents51 leaves the default card ending "0051" rule in place.
    if (StartsText("Cents", key) && key.size() == 7 && AllDigits(key.substr(5))) {
      s.cents_rules[std::stoi(key.substr(5))] = *rule;
    } else if (StartsText("CardEnding", key) && AllDigits(key.substr(10))) {
      s.card_rules[key.substr(10)] = *rule;
    } else {
      warnings.push_back("[Authoriser] " + key + " ignored: expected CentsNN or CardEndingNNNN");
    }
  }

  s.script_file = ResolvePath(ini_path, ini.ReadString("Script", "File", ""));
  s.record_file = ResolvePath(ini_path, ini.ReadString("Script", "Record", ""));
  return s;
}

AuthoriserRule Decide(const Settings& settings, int64_t cents, const std::string& card_digits) {
  // Takes a rule only when its ending is strictly longer than the best so far. With card ...1234
  // and endings "34" and "1234", the "1234" rule wins whatever the map order.
  const AuthoriserRule* best = nullptr;
  size_t best_len = 0;
  for (const auto& [ending, rule] : settings.card_rules) {
    if (ending.size() > best_len && card_digits.size() >= ending.size() &&
        card_digits.compare(card_digits.size() - ending.size(), ending.size(), ending) == 0) {
      best = &rule;
      best_len = ending.size();
    }
  }
  if (best) return *best;
  // The remainder keeps the sign of cents, so a negative amount finds no cents rule. 1051 cents
  // gives 51, which by default is the decline with code 51.
  auto it = settings.cents_rules.find(static_cast<int>(cents % 100));
  if (it != settings.cents_rules.end()) return it->second;
  // A default AuthoriserRule is approve with code 0 and no message.
  return AuthoriserRule{};
}

}  // namespace lumora::sim
