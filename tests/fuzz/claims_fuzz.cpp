// Token claims as a session start checks them: any JSON object is either
// refused naming one of its claims, or holds no control character outside
// "additional_parameters".
#include "dispatch/client_text.h"
#include "fuzz_support.h"
#include "wire/json_message.h"

namespace {

bool AnyControl(const lumora::TJson& v) {
  if (v.is_string()) return lumora::HasControlCharacters(v.get_ref<const std::string&>());
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      if (lumora::HasControlCharacters(it.key()) || AnyControl(it.value())) return true;
  }
  if (v.is_array())
    for (const auto& e : v)
      if (AnyControl(e)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  std::optional<TJson> claims = ParseJsonObject(fuzz::AsText(data, size));
  if (!claims) return 0;
  const std::string error = CheckTokenClaims(*claims);
  TJson rest = *claims;
  rest.erase("additional_parameters");
  if (error.empty() == AnyControl(rest)) __builtin_trap();
  if (!error.empty()) {
    bool named = false;
    for (auto it = rest.begin(); it != rest.end(); ++it)
      named = named || error.find("\"" + it.key() + "\"") != std::string::npos;
    if (!named) __builtin_trap();
  }
  return 0;
}
