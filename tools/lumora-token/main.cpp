// lumora-token: prints a signed session token for given claims, or checks a
// token with the shared key. For integrators and tests; see README.md.
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "token/jwt.h"
#include "token/token_key.h"
#include "wire/json_writer.h"

namespace {

using nlohmann::ordered_json;

// Turns command-line options into session claims and prints them as a signed token, or checks a
// given token against a key. ParseOptions reads argv once into Options; main then prints usage,
// hands off to Verify, or runs BuildClaims, which layers a claims file or per-claim fallbacks,
// claim flags, a computed exp, and finally --set/--unset edits in command-line order. ClaimsText
// refuses non-UTF-8 string members before serialising, and the result is signed under a header
// naming the chosen algorithm. A UsageError prints the usage text and exits 2; any other exception
// exits 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The claims a session start reads, in the order it reads them, with the
// value used when neither a claims file nor a flag gives one.
struct ClaimFlag {
  // Matched exactly by FindClaimFlag, after ParseOptions has split off any "=VALUE" part.
  const char* flag;
  const char* claim;
  const char* fallback;  // nullptr: left out by default
  bool integer;          // written as a JSON number when the text is an integer
};

// BuildClaims walks this table in order, so without a claims file the object's members come out in
// this order; exp has no fallback because BuildClaims computes it from --lifetime.
const ClaimFlag kClaimFlags[] = {
    {"--secctional-code", "secctional_code", "1", false},
    {"--connection-type", "connection_type", nullptr, false},
    {"--store-cnpj", "store_cnpj", nullptr, false},
    {"--tef-cnpj", "tef_cnpj", nullptr, false},
    {"--registration-token", "registration_token", nullptr, false},
    {"--ip-address", "ip_address", "127.0.0.1", false},
    {"--store-code", "store_code", "00000000", false},
    {"--additional-parameters", "additional_parameters", "", false},
    {"--operator", "operator", "operador", false},
    {"--sale-id", "sale_id", "1", true},
    {"--company-id", "company_id", "1", true},
    {"--callback-url", "callback_url", "https://localhost:8444/", false},
    {"--exp", "exp", nullptr, true},
    {"--nbf", "nbf", nullptr, true},
};

const char kUsage[] =
    "usage: lumora-token [--claims FILE] [claim flags] [--set NAME=VALUE]... [--unset NAME]...\n"
    "                    [--alg HS256|HS384|HS512] [--key TEXT | --token-key-file FILE]\n"
    "       lumora-token --verify TOKEN [--key TEXT | --token-key-file FILE]\n"
    "\n"
    "Prints a signed session token (one line) for the claims given. See README.md.\n"
    "\n"
    "  --claims FILE                 claims from the JSON object in FILE (\"-\": standard input);\n"
    "                                without it the defaults below are used\n"
    "  --secctional-code TEXT        default 1\n"
    "  --connection-type TEXT        default: left out (\"TLS\" also wants the next three)\n"
    "  --store-cnpj TEXT             default: left out\n"
    "  --tef-cnpj TEXT               default: left out\n"
    "  --registration-token TEXT     default: left out\n"
    "  --ip-address TEXT             default 127.0.0.1\n"
    "  --store-code TEXT             default 00000000\n"
    "  --additional-parameters TEXT  default empty\n"
    "  --operator TEXT               default operador\n"
    "  --sale-id N                   default 1 (a number when N is an integer, else a string)\n"
    "  --company-id N                default 1 (likewise)\n"
    "  --callback-url URL            default https://localhost:8444/\n"
    "  --exp SECONDS                 expiry, seconds since 1970 UTC (a number); default: now\n"
    "                                plus --lifetime\n"
    "  --lifetime SECONDS            how long the token is valid when --exp is not given,\n"
    "                                default 300; 0 leaves exp out (valid as long as the key)\n"
    "  --nbf SECONDS                 not valid before, likewise; default: left out\n"
    "  --set NAME=VALUE              any claim, as a string\n"
    "  --unset NAME                  leave a claim out\n"
    "  --alg NAME                    signature algorithm, default HS384\n"
    "  --key TEXT                    signing key, default the service's built-in key\n"
    "  --token-key-file FILE         the key of the installation's key file (the service's\n"
    "                                token_key_file; readable by its owner only)\n"
    "  --verify TOKEN                check TOKEN; prints its claims and exits 0 when the\n"
    "                                signature matches, 1 otherwise\n"
    "  --help                        this text\n";

struct Options {
  std::optional<std::string> claims_file;
  // One entry per claim-flag occurrence, in command-line order; repeats are all kept and FlagValue
  // picks the last.
  std::vector<std::pair<const ClaimFlag*, std::string>> flag_values;
  std::vector<std::pair<std::string, std::optional<std::string>>> edits;  // --set / --unset in order
  lumora::TJwsAlgorithm alg = lumora::TJwsAlgorithm::HS384;
  // --key and --token-key-file both overwrite this as they are parsed, so whichever comes last
  // wins.
  std::string key{lumora::SharedTokenKey()};
  std::optional<std::string> verify;
  // ParseOptions refuses negative values; zero makes BuildClaims leave exp out.
  int64_t lifetime = 300;  // seconds from now to "exp" when no exp is given
  bool help = false;
};

// Returns nullptr for anything that is not a claim flag, so ParseOptions goes on to try its fixed
// options.
const ClaimFlag* FindClaimFlag(const std::string& name) {
  for (const ClaimFlag& f : kClaimFlags) {
    if (name == f.flag) return &f;
  }
  return nullptr;
}

// Accepts an optional sign and 1 to 18 digits, so std::stoll cannot overflow: "-42" passes, while
// "", "+" and any 19-digit number fail.
bool IsInteger(const std::string& s) {
  size_t start = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (s.size() == start || s.size() - start > 18) return false;
  for (size_t i = start; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Reads left to right. An argument starting with "--" is split at its first '=', so "--set=a=b"
// gives value "a=b"; otherwise the value lambda takes the next argument and throws when none is
// left. --help only sets a flag, so a later bad argument still throws.
Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inline_value;
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    if (arg == "--help" || arg == "-h") {
      o.help = true;
      continue;
    }
    auto value = [&]() -> std::string {
      if (inline_value) return *inline_value;
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    if (const ClaimFlag* f = FindClaimFlag(arg)) {
      o.flag_values.emplace_back(f, value());
    } else if (arg == "--claims") {
      o.claims_file = value();
    } else if (arg == "--set") {
      std::string v = value();
      size_t eq = v.find('=');
      // "=x" is refused for its empty name, while "a=" sets claim a to the empty string.
      if (eq == std::string::npos || eq == 0) throw UsageError("--set wants NAME=VALUE, got \"" + v + "\"");
      o.edits.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (arg == "--unset") {
      // nullopt marks a removal, applied by BuildClaims in the same sequence as the --set entries.
      o.edits.emplace_back(value(), std::nullopt);
    } else if (arg == "--alg") {
      std::string v = value();
      auto alg = lumora::JwsAlgorithmFromName(v);
      if (!alg) throw UsageError("unknown algorithm \"" + v + "\" (HS256, HS384 or HS512)");
      o.alg = *alg;
    } else if (arg == "--key") {
      o.key = value();
    } else if (arg == "--token-key-file") {
      // The key file is read during parsing, so an unusable one ends the run with its problem text
      // and exit 1 rather than the usage text.
      lumora::TTokenKey key = lumora::ReadTokenKeyFile(value());
      if (!key.usable) throw std::runtime_error(key.problem);
      o.key = std::move(key.key);
    } else if (arg == "--lifetime") {
      std::string v = value();
      // The IsInteger check comes first so that std::stoll cannot throw; "+300" is accepted, and
      // "5s" is refused.
      if (!IsInteger(v) || std::stoll(v) < 0) throw UsageError("--lifetime wants whole seconds, got \"" + v + "\"");
      o.lifetime = std::stoll(v);
    } else if (arg == "--verify") {
      o.verify = value();
    } else {
      throw UsageError("unknown argument \"" + arg + "\"");
    }
  }
  return o;
}

// Only claims flagged as integers become numbers, and only when the text is one: "--sale-id 42"
// gives 42 and "--sale-id A7" gives "A7".
ordered_json ClaimValue(const ClaimFlag& f, const std::string& text) {
  if (f.integer && IsInteger(text)) return ordered_json(std::stoll(text));
  return ordered_json(text);
}

// "-" reads standard input to its end; otherwise the whole file is read unchanged in binary mode,
// and an unopenable file throws.
std::string ReadAll(const std::string& path) {
  if (path == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The text a claim flag was given last, if any.
const std::string* FlagValue(const Options& o, const ClaimFlag& f) {
  // Scans every entry so the last repeat wins: "--operator a --operator b" yields "b".
  const std::string* found = nullptr;
  for (const auto& [flag, text] : o.flag_values) {
    if (flag == &f) found = &text;
  }
  return found;
}

// Precedence runs from the file or fallbacks, through claim flags and the automatic exp, to the
// edits, so "--set exp=9" stores the string "9" and "--unset exp" drops even a computed expiry.
ordered_json BuildClaims(const Options& o) {
  ordered_json claims = ordered_json::object();
  if (o.claims_file) {
    // With exceptions turned off, bad JSON comes back as a discarded value; it gets the same
    // message as valid non-objects such as [].
    ordered_json parsed = ordered_json::parse(ReadAll(*o.claims_file), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      throw std::runtime_error(*o.claims_file + " does not hold a JSON object");
    }
    claims = std::move(parsed);
  }
  // Without a file every claim lands in the order a session start reads
  // them; with one, given flags replace in place or append.
  for (const ClaimFlag& f : kClaimFlags) {
    if (const std::string* text = FlagValue(o, f)) {
      claims[f.claim] = ClaimValue(f, *text);
    } else if (!o.claims_file && f.fallback) {
      claims[f.claim] = ClaimValue(f, f.fallback);
    }
  }
  // A token that outlives its purpose is a key to the till: it expires
  // unless asked otherwise.
  if (!claims.contains("exp") && o.lifetime > 0)
    claims["exp"] = static_cast<int64_t>(std::time(nullptr)) + o.lifetime;
  // Applied last and in the order given, so "--set a=1 --unset a" leaves a out.
  for (const auto& [name, text] : o.edits) {
    if (text) {
      // --set always stores a string, even when the text looks like a number.
      claims[name] = *text;
    } else {
      claims.erase(name);
    }
  }
  return claims;
}

// Exit 0 only for Verified; on NotVerified the decoded claims are still printed to standard output
// so they can be inspected, while the other two failures print only a message.
int Verify(const Options& o) {
  lumora::TTokenCheck check = lumora::VerifyJWT(*o.verify, o.key);
  switch (check.status) {
    case lumora::TTokenStatus::Verified:
      std::cout << check.claims << "\n";
      return 0;
    case lumora::TTokenStatus::NotVerified:
      std::cout << check.claims << "\n";
      std::cerr << "lumora-token: the signature does not match the key\n";
      return 1;
    case lumora::TTokenStatus::Undecodable:
      std::cerr << "lumora-token: undecodable token\n";
      return 1;
    case lumora::TTokenStatus::Malformed:
      std::cerr << "lumora-token: " << check.message << "\n";
      return 1;
  }
  // Reached only if status holds a value outside the four handled cases.
  return 1;
}

}  // namespace

// The claims in the service's wire form. Option values are taken as they
// come from the command line, so text that is not UTF-8 is refused here
// rather than signed with replacement characters.
std::string ClaimsText(const ordered_json& claims) {
  // Checks only the object's direct string members.
  for (const auto& item : claims.items())
    if (item.value().is_string() && !lumora::IsValidUtf8(item.value().get_ref<const std::string&>()))
      throw std::invalid_argument("text is not valid UTF-8");
  return lumora::JsonWrite(claims);
}

int main(int argc, char** argv) {
  try {
    Options o = ParseOptions(argc, argv);
    if (o.help) {
      std::cout << kUsage;
      return 0;
    }
    // With --verify, claim flags and --alg are parsed but unused.
    if (o.verify) return Verify(o);
    ordered_json claims = BuildClaims(o);
    // value() yields JSON null when connection_type is absent, so only the exact string "TLS"
    // triggers the checks; the missing claims are reported as warnings and the token is still
    // printed with exit 0.
    if (claims.value("connection_type", ordered_json()) == "TLS") {
      for (const char* needed : {"store_cnpj", "tef_cnpj", "registration_token"}) {
        if (!claims.contains(needed)) {
          std::cerr << "lumora-token: warning: \"connection_type\" is \"TLS\" but \"" << needed
                    << "\" is missing; the service will refuse the session\n";
        }
      }
    }
    // The header's "alg" is taken from the same o.alg that signs, so the two cannot disagree.
    std::cout << lumora::SignJWS(o.alg, o.key, R"({"typ":"JWT","alg":")" + std::string(lumora::JwsAlgorithmName(o.alg)) + "\"}",
                                 ClaimsText(claims))
              << "\n";
    return 0;
  } catch (const UsageError& e) {
    // Argument mistakes exit 2 with the usage text appended.
    std::cerr << "lumora-token: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    // Other failures (unreadable files, bad JSON, non-UTF-8 text, unusable key files) exit 1 with
    // the message only.
    std::cerr << "lumora-token: " << e.what() << "\n";
    return 1;
  }
}
