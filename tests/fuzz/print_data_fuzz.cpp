// Print documents and binary messages: any text cleans and decodes as
// Base64 or is refused with EBase64Error, and decoding it in small pieces
// straight from the raw text gives the same bytes or the same error; decoded
// bytes (and the raw input)
// go through the gzip/UTF-8 decoding of binary WebSocket messages, which
// ends in text, Invalid or TooBig under a small limit.
#include "fuzz_support.h"
#include "printing/print_data.h"
#include "transport/websocket_codec.h"

namespace {

void DecodeBinary(const std::string& bytes) {
  std::string text, error;
  constexpr size_t kLimit = 1 << 20;
  lumora::TBinaryDecode r = lumora::DecodeBinaryMessage(bytes, text, error, kLimit);
  if (r == lumora::TBinaryDecode::Ok && text.size() > kLimit) __builtin_trap();
  if (r == lumora::TBinaryDecode::Invalid && error.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  const std::string input = fuzz::AsText(data, size);
  const std::string cleaned = CleanBase64Text(input);
  if (cleaned.find_first_of("\r\n ") != std::string::npos) __builtin_trap();
  std::string whole, whole_error;
  try {
    whole = DecodeBase64(cleaned);
    if (whole.size() > cleaned.size()) __builtin_trap();
    DecodeBinary(whole);
  } catch (const EBase64Error& e) {
    whole_error = e.what();
  }
  std::string pieces, pieces_error;
  try {
    const TBase64Text text(input, true);
    text.Decode([&](const char* bytes, size_t n) {
      if (n == 0 || n > 7) __builtin_trap();
      pieces.append(bytes, n);
    }, 7);
    if (pieces.size() != text.DecodedSize()) __builtin_trap();
  } catch (const EBase64Error& e) {
    pieces_error = e.what();
  }
  if (pieces_error != whole_error || (whole_error.empty() && pieces != whole)) __builtin_trap();
  DecodeBinary(input);
  return 0;
}
