// The version announcement's check (version, then download URL, one per line
// of the input): whatever it accepts can become neither a new line of the
// settings file nor a value beyond its bound.
#include "dispatch/client_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  const std::vector<std::string> parts = fuzz::SplitInput(fuzz::AsText(data, size), '\n', 2);
  const std::string version = parts[0], url = parts.size() > 1 ? parts[1] : "";
  const std::string error = CheckVersionAnnouncement(version, url);
  if (error.empty()) {
    for (const std::string* s : {&version, &url})
      for (char c : *s)
        if (c == '\r' || c == '\n' || c == '\0') __builtin_trap();
    if (Utf8Length(version) > kMaxAnnouncedVersionChars || Utf8Length(url) > kMaxAnnouncedUrlChars) __builtin_trap();
  } else if (error.find("\"version\"") == std::string::npos && error.find("\"download_url\"") == std::string::npos) {
    __builtin_trap();  // a refusal names the member
  }
  return 0;
}
