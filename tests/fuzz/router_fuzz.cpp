// The router behind a connection: any message text is routed, and whatever
// it answers is one service message (a JSON object beginning with "type",
// pure ASCII). The service object lives in a temporary install folder
// without a TEF library, so no route reaches a library. Payment requests also
// go straight to their handler, past the session check.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "dispatch/dm_sitef.h"
#include "support/fake_channel.h"
#include "wire/json_message.h"
#include "fuzz_support.h"
#include "platform/paths.h"
#include "app/lumora_service.h"

namespace {

lumora::TLumoraSiTefService* Service() {
  static lumora::TLumoraSiTefService* service = [] {
    static std::string dir = lumora::TempDir() + "lumora-router-fuzz-" + std::to_string(getpid()) + "/";
    lumora::ForceDirectories(dir);
    std::atexit([] { std::filesystem::remove_all(dir); });
    lumora::SetExeDirForTesting(dir);
    return new lumora::TLumoraSiTefService();  // lives as long as the process
  }();
  return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  Service();
  test::TFakeChannel channel;
  const std::string text = fuzz::AsText(data, size);
  DmSitef->RouteTargeting(text, &channel);
  // A payment request as if its session were open: the request's checks
  // (amounts, dates, numbers) run; without a library the operation then
  // fails to start.
  std::optional<TJson> json = ParseJsonObject(text);
  if (json && json->value("route", TJson()) == "/transaction") {
    try {
      StartTransaction(DmSitef->Context(), TClientRequest{std::move(*json), &channel, nullptr});
    } catch (const std::exception&) {
      // The router answers what escapes a handler.
    }
  }
  for (const std::string& sent : channel.Sent()) {
    std::optional<TJson> reply = ParseJsonObject(sent);
    if (!reply || reply->empty() || reply->begin().key() != "type") __builtin_trap();
    for (unsigned char c : sent)
      if (c < 0x20 || c > 0x7F) __builtin_trap();
  }
  return 0;
}
