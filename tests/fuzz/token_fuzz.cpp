// Access tokens: any text verifies to one of the four outcomes without
// raising. Input with two 0x01 bytes is also signed as header and payload,
// so the parsing behind a valid signature runs on any JSON (or none).
#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "token/jwt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  const std::string input = fuzz::AsText(data, size);
  TTokenCheck check = VerifyJWT(input);
  if (check.status == TTokenStatus::Malformed && check.message.empty()) __builtin_trap();

  std::vector<std::string> parts = fuzz::SplitInput(input, '\x01', 3);
  if (parts.size() != 3 || parts[0].empty()) return 0;
  static const TJwsAlgorithm kAlgs[] = {TJwsAlgorithm::HS256, TJwsAlgorithm::HS384, TJwsAlgorithm::HS512};
  const TJwsAlgorithm alg = kAlgs[static_cast<unsigned char>(parts[0][0]) % 3];
  const std::string token = SignJWS(alg, SharedTokenKey(), parts[1], parts[2]);
  check = VerifyJWT(token);
  // A token signed with the shared key under the algorithm its header names
  // is never taken as forged.
  if (check.status == TTokenStatus::NotVerified) {
    nlohmann::json header = nlohmann::json::parse(check.header, nullptr, false);
    if (header.is_object() && header.value("alg", "") == JwsAlgorithmName(alg)) __builtin_trap();
  }
  return 0;
}
