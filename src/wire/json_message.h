#pragma once
// Reading client messages: the JSON object of one message, with the rules of
// the protocol (member names exact, the first of a duplicated member counts,
// member order kept). Pure functions; thread-safe.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lumora {

// Member order is kept, so a message written again reads as it came.
using TJson = nlohmann::ordered_json;

// Deeper nesting is refused as invalid input (it only costs stack and time).
constexpr size_t kMaxJsonDepth = 256;

// Parses any JSON value; nullopt when the text is not valid JSON (including
// invalid UTF-8 and nesting beyond kMaxJsonDepth).
std::optional<TJson> ParseJson(const std::string& text);
// As ParseJson, and nullopt as well when the value is not an object.
std::optional<TJson> ParseJsonObject(const std::string& text);

}  // namespace lumora
