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

// More values in one text are refused as well: each parsed value costs some
// tens of bytes whatever its size in the text, so "[{},{},...]" would
// otherwise cost twenty times its text. No message of the protocol comes
// near it; its bound keeps a parse at its text plus a few MiB.
constexpr size_t kMaxJsonValues = 100000;

// Parses any JSON value; nullopt when the text is not valid JSON (including
// invalid UTF-8, nesting beyond kMaxJsonDepth and more than kMaxJsonValues
// values).
std::optional<TJson> ParseJson(const std::string& text);
// As ParseJson, and nullopt as well when the value is not an object.
std::optional<TJson> ParseJsonObject(const std::string& text);

}  // namespace lumora
