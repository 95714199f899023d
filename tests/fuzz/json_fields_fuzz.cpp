// Client messages as JSON: any text parses or is refused; every member of a
// parsed object reads with GetFieldValue, a missing one raises its message;
// a parsed value written again in wire form is pure ASCII and parses to the
// same value.
#include <stdexcept>

#include "dispatch/dm_sitef.h"
#include "wire/json_message.h"
#include "wire/json_writer.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  const std::string text = fuzz::AsText(data, size);
  std::optional<TJson> value = ParseJson(text);
  if (!value) return 0;

  const std::string wire = JsonWrite(*value);
  for (unsigned char c : wire)
    if (c < 0x20 || c > 0x7F) __builtin_trap();
  std::optional<TJson> again = ParseJson(wire);
  if (!again || *again != *value) __builtin_trap();

  if (!value->is_object()) {
    if (ParseJsonObject(text)) __builtin_trap();
    return 0;
  }
  for (const auto& member : value->items()) GetFieldValue(*value, member.key());
  try {
    GetFieldValue(*value, "\x01not a member");
    if (!value->contains("\x01not a member")) __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
