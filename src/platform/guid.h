#pragma once
// GUIDs: 128 random bits from the operating system's generator in version-4
// layout. Thread-safe.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace lumora {

using Guid = std::array<uint8_t, 16>;

// nullopt when the generator is unavailable.
std::optional<Guid> NewGuid();
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case, no braces.
std::string GuidToString(const Guid& guid);
// Fills buf with random bytes from the operating system; false on failure.
bool RandomBytes(void* buf, size_t len);

}  // namespace lumora
