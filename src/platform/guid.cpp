/*
 * Produces random version-4 GUIDs from getrandom and prints them as upper-case hex text.
 */
#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

namespace lumora {

bool RandomBytes(void* buf, size_t len) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < len) {
    // getrandom may fill fewer bytes than asked, so the loop continues; an interrupted call is
    // retried, and any other error fails.
    ssize_t n = getrandom(p + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<Guid> NewGuid() {
  Guid g;
  if (!RandomBytes(g.data(), g.size())) return std::nullopt;
  // Byte 6 keeps its low nibble under a high nibble of 4, and byte 8 keeps its low six bits under
  // the bits 10.
  g[6] = static_cast<uint8_t>((g[6] & 0x0F) | 0x40);  // version 4
  g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

std::string GuidToString(const Guid& g) {
  // 36 characters plus the NUL; bytes print in array order.
  char buf[37];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[0],
                g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return buf;
}

}  // namespace lumora
