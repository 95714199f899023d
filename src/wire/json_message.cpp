#include "wire/json_message.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/byte_words.h"

namespace lumora {

namespace {

// Reads one JSON text in place: the caller's text is never copied, and each
// string value is built once at (at most) its length in the text, so a large
// member costs the message plus its one parsed copy. Duplicated member names
// keep their first value: a later value is checked (the text must still be
// valid) but never built. Members are appended without the container's linear
// name lookup, so an object with very many members costs linear time.
//
// The accepted language: RFC 8259 JSON of at most kMaxJsonValues values
// (member names not counted) with well-formed UTF-8 in strings, an
// optional UTF-8 byte order mark before the value, and a NUL byte where a
// token may start read as the end of the text.
class TJsonReader {
 public:
  explicit TJsonReader(std::string_view text) : s_(text) {}

  bool Read(TJson& root) {
    if (!s_.empty() && Byte(0) == 0xEF) {
      if (s_.size() < 3 || Byte(1) != 0xBB || Byte(2) != 0xBF) return false;
      pos_ = 3;
    }
    if (!Value(&root, 0)) return false;
    SkipWhitespace();
    return AtEnd();
  }

 private:
  using TMembers = std::vector<std::pair<const std::string, TJson>>;

  unsigned char Byte(size_t i) const { return static_cast<unsigned char>(s_[i]); }
  bool AtEnd() const { return pos_ >= s_.size() || s_[pos_] == '\0'; }

  void SkipWhitespace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // Skips whitespace and takes `c` when it is the next token.
  bool Take(char c) {
    SkipWhitespace();
    if (AtEnd() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Reads a value into *out, or only checks it when out is null. `depth` is
  // the number of containers open around it.
  bool Value(TJson* out, size_t depth) {
    SkipWhitespace();
    if (AtEnd() || ++values_ > kMaxJsonValues) return false;
    switch (s_[pos_]) {
      case '{':
        return depth < kMaxJsonDepth && Object(out, depth + 1);
      case '[':
        return depth < kMaxJsonDepth && Array(out, depth + 1);
      case '"': {
        ++pos_;
        if (!out) return String(nullptr);
        std::string text;
        if (!String(&text)) return false;
        *out = TJson(std::move(text));
        return true;
      }
      case 't':
        return Literal("true", out, TJson(true));
      case 'f':
        return Literal("false", out, TJson(false));
      case 'n':
        return Literal("null", out, TJson(nullptr));
      default:
        return Number(out);
    }
  }

  bool Literal(std::string_view word, TJson* out, TJson value) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    if (out) *out = std::move(value);
    return true;
  }

  bool Object(TJson* out, size_t depth) {
    ++pos_;  // '{'
    TMembers* members = nullptr;
    if (out) {
      *out = TJson::object();
      members = &static_cast<TMembers&>(out->get_ref<TJson::object_t&>());
    }
    if (Take('}')) return true;
    std::unordered_set<std::string> names;
    do {
      if (!Take('"')) return false;
      std::string name;
      if (!String(out ? &name : nullptr) || !Take(':')) return false;
      TJson* slot = nullptr;
      if (members && names.insert(name).second) {
        members->emplace_back(std::move(name), TJson());
        // Stays valid while the value is read: nothing else joins this object.
        slot = &members->back().second;
      }
      if (!Value(slot, depth)) return false;
    } while (Take(','));
    return Take('}');
  }

  bool Array(TJson* out, size_t depth) {
    ++pos_;  // '['
    if (out) *out = TJson::array();
    if (Take(']')) return true;
    do {
      TJson* slot = nullptr;
      if (out) {
        out->push_back(TJson());
        slot = &out->back();
      }
      if (!Value(slot, depth)) return false;
    } while (Take(','));
    return Take(']');
  }

  // Reads a string whose opening quote is taken; fills *out when not null.
  // A first pass checks the text and finds the closing quote; a string with
  // no escapes is then copied in one piece, one with escapes decoded into a
  // buffer reserved at its length in the text.
  bool String(std::string* out) {
    const size_t start = pos_;
    size_t i = pos_;
    bool escapes = false;
    for (;;) {
      i = PastPlainAscii(i);
      if (i >= s_.size()) return false;
      unsigned char c = Byte(i);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        escapes = true;
        if (!Escape(i, nullptr)) return false;
      } else if (c < 0x80) {
        ++i;
      } else {
        size_t n = Utf8Sequence(i);
        if (n == 0) return false;
        i += n;
      }
    }
    pos_ = i + 1;
    if (!out) return true;
    if (!escapes) {
      out->assign(s_.data() + start, i - start);
      return true;
    }
    out->reserve(i - start);
    for (size_t j = start; j < i;) {
      size_t run = s_.find('\\', j);
      if (run == std::string_view::npos || run > i) run = i;
      out->append(s_.data() + j, run - j);
      j = run;
      if (j < i) Escape(j, out);
    }
    return true;
  }

  // The first position from i on, eight bytes at a time, whose group of
  // eight holds a byte that is not plain printable ASCII or is a quote or a
  // backslash: a long text (a document in Base64) is checked in one quick
  // pass, and the byte loop above sees only what needs it.
  size_t PastPlainAscii(size_t i) const {
    using namespace byte_words;
    for (; s_.size() - i >= 8; i += 8) {
      const uint64_t w = Load(s_.data() + i);
      if (HasNonAscii(w) | HasAsciiBelow(w, 0x20) | HasByte(w, '"') | HasByte(w, '\\')) break;
    }
    return i;
  }

  // Checks the escape at s_[i] ('\\'), moves i past it and, when out is not
  // null, appends what it stands for.
  bool Escape(size_t& i, std::string* out) {
    if (i + 1 >= s_.size()) return false;
    char decoded;
    switch (s_[i + 1]) {
      case '"': decoded = '"'; break;
      case '\\': decoded = '\\'; break;
      case '/': decoded = '/'; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': return Unicode(i, out);
      default: return false;
    }
    if (out) out->push_back(decoded);
    i += 2;
    return true;
  }

  // The four hex digits at s_[i], or -1.
  long Hex4(size_t i) const {
    if (i + 4 > s_.size()) return -1;
    long v = 0;
    for (size_t k = i; k < i + 4; ++k) {
      char c = s_[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // "\uXXXX", or a surrogate pair of two of them, as UTF-8.
  bool Unicode(size_t& i, std::string* out) {
    long cp = Hex4(i + 2);
    if (cp < 0) return false;
    i += 6;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= s_.size() || s_[i] != '\\' || s_[i + 1] != 'u') return false;
      long low = Hex4(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (!out) return true;
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return true;
  }

  // Length of the well-formed UTF-8 sequence of two to four bytes at s_[i],
  // or 0.
  size_t Utf8Sequence(size_t i) const {
    unsigned char c = Byte(i);
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    size_t n;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return 0;
    }
    if (i + n > s_.size()) return 0;
    if (Byte(i + 1) < lo || Byte(i + 1) > hi) return 0;
    for (size_t k = i + 2; k < i + n; ++k)
      if (Byte(k) < 0x80 || Byte(k) > 0xBF) return 0;
    return n;
  }

  bool Digit(size_t i) const { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? ; an integer that fits
  // 64 bits (signed when negative, unsigned otherwise) stays an integer,
  // anything else is a double, which must be finite.
  bool Number(TJson* out) {
    const size_t start = pos_;
    size_t i = pos_;
    if (i < s_.size() && s_[i] == '-') ++i;
    if (!Digit(i)) return false;
    if (s_[i] == '0') {
      ++i;
    } else {
      while (Digit(i)) ++i;
    }
    bool integer = true;
    if (i < s_.size() && s_[i] == '.') {
      integer = false;
      ++i;
      if (!Digit(i)) return false;
      while (Digit(i)) ++i;
    }
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      integer = false;
      ++i;
      if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
      if (!Digit(i)) return false;
      while (Digit(i)) ++i;
    }
    pos_ = i;
    const char* first = s_.data() + start;
    const char* last = s_.data() + i;
    if (integer) {
      if (*first == '-') {
        int64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          if (out) *out = TJson(v);
          return true;
        }
      } else {
        uint64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          if (out) *out = TJson(v);
          return true;
        }
      }
    }
    // strtod needs its own terminated copy; the grammar above already fixed
    // the text, so the whole copy is read.
    const std::string number(first, last);
    double v = std::strtod(number.c_str(), nullptr);
    if (!std::isfinite(v)) return false;
    if (out) *out = TJson(v);
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  size_t values_ = 0;  // values met so far, those only checked included
};

}  // namespace

std::optional<TJson> ParseJson(const std::string& text) {
  std::optional<TJson> root(std::in_place);
  try {
    if (!TJsonReader(text).Read(*root)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return root;
}

std::optional<TJson> ParseJsonObject(const std::string& text) {
  std::optional<TJson> value = ParseJson(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

}  // namespace lumora
