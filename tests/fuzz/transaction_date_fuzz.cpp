// The date of a cancellation request, "yyyy-mm-dd[ hh:nn:ss]" from the front
// end: any text gives a text, never a read outside the input.
#include "payment/payment_request.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  const std::string input = fuzz::AsText(data, size);
  const std::string out = ConvertTransactionDate(input);
  if (out.empty()) __builtin_trap();
  return 0;
}
