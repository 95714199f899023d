#pragma once
// TJsonWriter: the one writer of service messages in their wire form: one
// compact JSON object, members in the order they are added, pure ASCII
// (quotation mark, backslash and "/" escaped; \b \f \n \r \t; every other
// character below 32 or above 127 as \u with four upper-case hexadecimal
// digits of its UTF-16 code unit, surrogate pairs above U+FFFF).
// Plain value object; not shared between threads.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/json_message.h"

namespace lumora {

class TJsonWriter {
 public:
  TJsonWriter& Add(std::string_view name, std::string_view value);
  TJsonWriter& Add(std::string_view name, const char* value) { return Add(name, std::string_view(value)); }
  TJsonWriter& Add(std::string_view name, const std::string& value) { return Add(name, std::string_view(value)); }
  TJsonWriter& Add(std::string_view name, bool value);
  TJsonWriter& Add(std::string_view name, int value) { return Add(name, static_cast<int64_t>(value)); }
  TJsonWriter& Add(std::string_view name, int64_t value);
  // A floating-point number in JSON form, shortest exact text (189.23, 100).
  TJsonWriter& AddFloat(std::string_view name, double value);
  // An array of strings.
  TJsonWriter& AddStrings(std::string_view name, const std::vector<std::string>& values);
  // A value that is already JSON text in wire form (a nested object or array
  // built with this writer, see JsonArray).
  TJsonWriter& AddRaw(std::string_view name, std::string raw_json);
  // Removes a member (messages that move a member to the end remove and add it).
  TJsonWriter& Remove(std::string_view name);
  bool Has(std::string_view name) const;

  std::string ToString() const;

 private:
  std::vector<std::pair<std::string, std::string>> members_;  // name, JSON text
};

// A JSON string literal in wire form, quotes included. Bytes that are not
// valid UTF-8 are written as \uFFFD.
std::string JsonQuote(std::string_view utf8);
// An array of already-written JSON values: [a,b,c].
std::string JsonArray(const std::vector<std::string>& raw_values);
// Any parsed value written again in wire form (member order kept).
std::string JsonWrite(const TJson& value);

}  // namespace lumora
