#pragma once
// Settings of the stand-in TEF library, read from dll/CliSiTefSim.ini at every
// configuration: the PIN pad it pretends to have, the pace of its dialogues,
// its test authoriser's rules and the script mode. A missing file or key
// gives the built-in default. Plain values; the library owns one copy.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumora::sim {

// What the test authoriser does with a transaction.
enum class Outcome { kApprove, kDecline, kFail, kNoConnection, kSlow };

struct AuthoriserRule {
  Outcome outcome = Outcome::kApprove;
  int32_t code = 0;     // decline: positive, fail: negative
  std::string message;  // UTF-8, shown before the function ends
};

struct Settings {
  // [PinPad]
  int32_t pinpad_presence = 1;         // what VerificaPresencaPinPad answers
  std::string card = "5502093300001234";  // the card "inserted" in the PIN pad
  std::string card_id = "0000012345";  // identification read by LeTrilha3 / LeCartaoDiretoEx
  std::string card_id_text;            // additional text of LeCartaoDiretoEx
  // [Simulator]
  int poll_delay_ms = 300;
  int finalise_delay_ms = 0;  // pause before each finalisation is taken
  int card_polls = 3;
  int pin_polls = 2;
  int host_polls = 3;
  int pix_polls = 5;
  int slow_polls = 40;
  int max_instalments = 12;
  bool host_online = true;
  int32_t pix_function = 300;
  std::string merchant_name = "LOJA DEMONSTRACAO LUMORA";
  std::string establishment_code = "000001234567890";
  std::optional<int32_t> config_result;  // forces the configuration result
  std::optional<int32_t> start_result;   // forces the function start result
  // [Authoriser]: by the cents of the amount and by the card number's ending.
  std::map<int, AuthoriserRule> cents_rules;
  std::map<std::string, AuthoriserRule> card_rules;
  // [Script]: absolute paths, empty when not set.
  std::string script_file;
  std::string record_file;
};

// The built-in settings (authoriser rules included).
Settings DefaultSettings();
// Reads the file over the defaults; problems (a rule that does not parse, a
// number out of range) are added to `warnings` and the default is kept.
Settings LoadSettings(const std::string& ini_path, std::vector<std::string>& warnings);
// Parses a rule text: approve | decline <code> [message] | fail <code> [message]
// | noconnection | slow. nullopt when it does not parse.
std::optional<AuthoriserRule> ParseRule(const std::string& text);
// The rule for a transaction: the longest matching card ending first, then
// the cents of the amount, else approve.
AuthoriserRule Decide(const Settings& settings, int64_t cents, const std::string& card_digits);

}  // namespace lumora::sim
