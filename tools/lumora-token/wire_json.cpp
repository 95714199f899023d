#include "wire_json.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace lumora_token {

namespace {

// The top value is depth 0, so containers nested 257 levels below it are refused.
constexpr int kMaxDepth = 256;

void AppendUnit(std::string& out, uint32_t unit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(unit));
  out += buf;
}

// Decodes one UTF-8 sequence at s[i], advancing i; throws on a bad one.
uint32_t NextCodePoint(const std::string& s, size_t& i) {
  auto byte = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t b0 = byte(i);
  int extra;
  if (b0 < 0x80) extra = 0;
  else if ((b0 & 0xE0) == 0xC0) extra = 1;
  else if ((b0 & 0xF0) == 0xE0) extra = 2;
  else if ((b0 & 0xF8) == 0xF0) extra = 3;
  else throw std::invalid_argument("text is not valid UTF-8");
  // The lead byte's payload bits are kept and then six bits are shifted in per continuation byte.
  uint32_t cp = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k <= extra; ++k) {
    // The bounds check comes before the byte is read, so a sequence cut off at the end of the text
    // throws instead of reading past it.
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) throw std::invalid_argument("text is not valid UTF-8");
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // kMin refuses overlong forms: C0 80 decodes to 0 with one extra byte, which is below 0x80;
  // surrogate values D800 to DFFF are refused as well.
  static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    throw std::invalid_argument("text is not valid UTF-8");
  }
  i += extra + 1;
  return cp;
}

void AppendString(std::string& out, const std::string& s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = NextCodePoint(s, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // DEL (127) falls outside this test and is copied unescaped.
        if (cp < 32 || cp > 127) {
          // Example: U+1F600 minus 0x10000 is 0xF600; 0xF600 >> 10 is 0x3D, giving D83D, and
          // 0xF600 & 0x3FF is 0x200, giving DE00.
          if (cp > 0xFFFF) {
            cp -= 0x10000;
            AppendUnit(out, 0xD800 + (cp >> 10));
            AppendUnit(out, 0xDC00 + (cp & 0x3FF));
          } else {
            AppendUnit(out, cp);
          }
        } else {
          out += char(cp);
        }
    }
  }
  out += '"';
}

void Append(std::string& out, const nlohmann::ordered_json& v, int depth) {
  if (depth > kMaxDepth) throw std::invalid_argument("claims nested too deeply");
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        AppendString(out, it.key());
        out += ':';
        Append(out, it.value(), depth + 1);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        Append(out, item, depth + 1);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::string:
      AppendString(out, v.get_ref<const std::string&>());
      break;
    default:  // numbers, booleans, null: their plain JSON text
      out += v.dump();
  }
}

}  // namespace

std::string WireJson(const nlohmann::ordered_json& value) {
  std::string out;
  Append(out, value, 0);
  return out;
}

}  // namespace lumora_token
