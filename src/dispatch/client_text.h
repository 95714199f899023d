// Checks on text a client sends that the service would otherwise keep: the
// version announcement of "/version" (written to the settings file) and the
// claims of a session token (written to the library's files and the logs).
// Each returns the error message for the client, naming the member or the
// claim, or an empty string when the text may be kept. Pure functions;
// thread-safe.
#pragma once
#include <string>

#include "wire/json_message.h"

namespace lumora {

inline constexpr size_t kMaxAnnouncedVersionChars = 64;
inline constexpr size_t kMaxAnnouncedUrlChars = 2048;

// A C0 control byte, DEL, or a C1 control character (U+0080..U+009F).
bool HasControlCharacters(const std::string& utf8);
// Characters of UTF-8 text (bytes that do not start a sequence are not counted).
size_t Utf8Length(const std::string& utf8);

inline constexpr size_t kMaxTokenBytes = 16 * 1024;

// Deepest nesting of arrays and objects in JSON text (strings skipped); the
// count stops at limit + 1, so any text is read in one pass and no memory.
size_t JsonNesting(const std::string& text, size_t limit);
// A session token's size and the nesting of its header and claims, checked
// before anything parses them.
std::string CheckTokenBounds(const std::string& token);

std::string CheckVersionAnnouncement(const std::string& version, const std::string& download_url);
// Every string in the claims (keys and values, at any depth) except under
// "additional_parameters", whose value holds one parameter per line.
std::string CheckTokenClaims(const TJson& claims);

}  // namespace lumora
