#include "wire/json_writer.h"

#include <charconv>
#include <cmath>

namespace lumora {

namespace {

void AppendUnit(std::string& out, uint32_t unit) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i,
// or returns 0xFFFD and advances one byte for a malformed sequence.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = 0;
  uint32_t cp = 0, min = 0;
  if (c < 0x80) {
    ++i;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // A sequence cut short by the end of the text yields one replacement and moves on by a single
  // byte.
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Each following byte must be 10xxxxxx and adds six bits. For C3 A9: cp starts at 0x03, then
  // (0x03 << 6) | 0x29 = 0xE9.
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is read again as a
      // start of its own.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogates become U+FFFD. C0 80 decodes to 0, which
  // is below min 0x80, so it gives FFFD; the lone 80 then gives a second one.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

std::string FloatText(double value) {
  if (!std::isfinite(value)) return "null";  // JSON has no NaN or infinity
  char buf[64];
  // Without a format, to_chars writes the shortest text that reads back as the same double; 64
  // bytes hold any such text.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string JsonQuote(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  // i is moved only by NextCodePoint, by the length of the sequence or by one byte on a malformed
  // one.
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = NextCodePoint(utf8, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      // "/" is escaped as well, as the wire form requires.
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp >= 32 && cp <= 127) {
          out += static_cast<char>(cp);
        } else if (cp > 0xFFFF) {
          // Code points above U+FFFF become a surrogate pair: for 0x1F600, 0xF600 >> 10 = 0x3D
          // gives D83D and 0xF600 & 0x3FF = 0x200 gives DE00.
          cp -= 0x10000;
          AppendUnit(out, 0xD800 + (cp >> 10));
          AppendUnit(out, 0xDC00 + (cp & 0x3FF));
        } else {
          AppendUnit(out, cp);
        }
    }
  }
  out += '"';
  return out;
}

// Values are joined unchanged; an empty list gives "[]".
std::string JsonArray(const std::vector<std::string>& raw_values) {
  std::string out = "[";
  for (size_t i = 0; i < raw_values.size(); ++i) {
    if (i) out += ',';
    out += raw_values[i];
  }
  return out + "]";
}

std::string JsonWrite(const TJson& value) {
  switch (value.type()) {
    // items() runs in stored order because TJson is ordered_json, so a rewritten message keeps its
    // member order.
    case TJson::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        out += JsonQuote(name) + ":" + JsonWrite(member);
      }
      return out + "}";
    }
    case TJson::value_t::array: {
      std::vector<std::string> items;
      for (const auto& item : value) items.push_back(JsonWrite(item));
      return JsonArray(items);
    }
    case TJson::value_t::string: return JsonQuote(value.get_ref<const std::string&>());
    case TJson::value_t::boolean: return value.get<bool>() ? "true" : "false";
    // Signed and unsigned integers are written from their own types, so an unsigned value above
    // INT64_MAX keeps its digits.
    case TJson::value_t::number_integer: return std::to_string(value.get<int64_t>());
    case TJson::value_t::number_unsigned: return std::to_string(value.get<uint64_t>());
    case TJson::value_t::number_float: return FloatText(value.get<double>());
    // Null and any other kind lands here and is written as null.
    default: return "null";
  }
}

TJsonWriter& TJsonWriter::Add(std::string_view name, std::string_view value) {
  return AddRaw(name, JsonQuote(value));
}

TJsonWriter& TJsonWriter::Add(std::string_view name, bool value) { return AddRaw(name, value ? "true" : "false"); }

TJsonWriter& TJsonWriter::Add(std::string_view name, int64_t value) { return AddRaw(name, std::to_string(value)); }

TJsonWriter& TJsonWriter::AddFloat(std::string_view name, double value) { return AddRaw(name, FloatText(value)); }

TJsonWriter& TJsonWriter::AddStrings(std::string_view name, const std::vector<std::string>& values) {
  std::vector<std::string> quoted;
  quoted.reserve(values.size());
  for (const auto& v : values) quoted.push_back(JsonQuote(v));
  return AddRaw(name, JsonArray(quoted));
}

// The text is used as given, without a check. No Add looks for an existing name, so adding a name
// twice writes both members.
TJsonWriter& TJsonWriter::AddRaw(std::string_view name, std::string raw_json) {
  members_.emplace_back(std::string(name), std::move(raw_json));
  return *this;
}

// Linear search; only the first member with that name is removed.
TJsonWriter& TJsonWriter::Remove(std::string_view name) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == name) {
      members_.erase(it);
      break;
    }
  }
  return *this;
}

bool TJsonWriter::Has(std::string_view name) const {
  for (const auto& m : members_)
    if (m.first == name) return true;
  return false;
}

// Names are quoted here; values are already JSON text.
std::string TJsonWriter::ToString() const {
  std::string out = "{";
  for (size_t i = 0; i < members_.size(); ++i) {
    if (i) out += ',';
    out += JsonQuote(members_[i].first) + ":" + members_[i].second;
  }
  return out + "}";
}

}  // namespace lumora
