/*
 * Builds the error reply and reads members of a JSON message as text. GetFieldValue renders each
 * scalar type as text and throws for a member it cannot find; MemberText checks for the member
 * first and returns "" instead of throwing.
 */
#include "payment/fields.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/numbers.h"
#include "platform/strings.h"
#include "wire/json_writer.h"

namespace lumora {

std::string FormatErrorMessage(const std::string& message) {
  return TJsonWriter().Add("type", "error").Add("message", message).ToString();
}

std::string GetFieldValue(const TJson& json, const std::string& name) {
  auto it = json.is_object() ? json.find(name) : json.end();
  // A non-object message counts as missing too; the thrown text is kErrMissingMember with "<name>"
  // replaced by the member's name.
  if (!json.is_object() || it == json.end()) throw std::runtime_error(StringReplaceAll(kErrMissingMember, "<name>", name));
  const TJson& v = *it;
  switch (v.type()) {
    case TJson::value_t::string: return v.get_ref<const std::string&>();
    case TJson::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case TJson::value_t::null: return "null";
    case TJson::value_t::number_integer: return std::to_string(v.get<int64_t>());
    case TJson::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
    case TJson::value_t::number_float: {
      double d = v.get<double>();
      // A whole number this large was written as a long string of digits (an
      // identifier beyond 64 bits): keep its digits, not an exponent form.
      if (std::isfinite(d) && std::fabs(d) >= 1e15 && d == std::floor(d)) {
        // Big enough for "%.0f" of any finite double (at most 309 digits plus a sign); for example
        // 1e20 gives "100000000000000000000".
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", d);
        return buf;
      }
      return FloatToStr(d);
    }
    default: return "";  // object or array
  }
}

std::string MemberText(const TJson& json, const std::string& name) {
  // Checked first so that a missing member or a non-object message yields "" rather than
  // GetFieldValue's exception.
  if (!json.is_object() || !json.contains(name)) return "";
  return GetFieldValue(json, name);
}

}  // namespace lumora
