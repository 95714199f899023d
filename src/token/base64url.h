#pragma once
// base64url of the URL-safe alphabet ("-" and "_"), written without "="
// padding and line breaks, as compact tokens carry it. Pure functions.
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

std::string Base64UrlEncode(std::string_view bytes);

// The bytes of text, or nothing when text holds a character outside the
// alphabet (padding, "+", "/", blanks included) or has an impossible length.
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace lumora
