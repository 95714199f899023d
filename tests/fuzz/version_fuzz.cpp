// Version texts as the front end announces them: any text reads as four
// numbers, formats back to a text that reads the same, and compares.
#include "fuzz_support.h"
#include "platform/file_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  const std::vector<std::string> parts = fuzz::SplitInput(fuzz::AsText(data, size), '\n', 2);
  const TFileVersion v = ParseVersion(parts[0]);
  if (!(ParseVersion(FormatVersion(v)) == v)) __builtin_trap();
  if (IsNewerVersion(v, v)) __builtin_trap();
  if (parts.size() == 2) (void)IsNewerVersion(parts[0], parts[1]);
  return 0;
}
