#pragma once
// Compact JSON in the service's wire form, for the claims this tool signs:
// no blanks, members in their given order, "/" escaped, every character
// outside printable ASCII as \u with four upper-case hexadecimal digits of
// its UTF-16 code unit. A local copy so that the tool needs no service code.
#include <nlohmann/json.hpp>
#include <string>

namespace lumora_token {

// Throws std::invalid_argument for text that is not UTF-8 or nesting
// deeper than the tool accepts.
std::string WireJson(const nlohmann::ordered_json& value);

}  // namespace lumora_token
