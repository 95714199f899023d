#include "wire/json_message.h"

#include <gtest/gtest.h>

#include <string>

#include "wire/json_writer.h"

namespace lumora {
namespace {

TEST(JsonMessage, OnlyObjectsAreMessages) {
  struct Case {
    const char* text;
    bool object;
  } cases[] = {
      {"{}", true},
      {" {\"route\":\"/version\"} \r\n", true},
      {"[1,2]", false},
      {"\"text\"", false},
      {"42", false},
      {"null", false},
      {"", false},
      {"hello", false},
      {"{\"a\":1", false},
      {"{\"a\":1} x", false},
      {"{\"a\":\"\xC3\x28\"}", false},  // invalid UTF-8 inside a string
      {"{'a':1}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseJsonObject(c.text).has_value(), c.object) << c.text;
}

TEST(JsonMessage, FirstOfADuplicatedMemberCounts) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {R"({"a":1,"a":2})", R"({"a":1})"},
      {R"({"a":1,"b":2,"a":[3,{"a":4}]})", R"({"a":1,"b":2})"},
      {R"({"a":{"x":1},"a":{"y":2}})", R"({"a":{"x":1}})"},
      {R"({"a":[1],"a":"s","b":{"c":1,"c":{"c":2},"d":3}})", R"({"a":[1],"b":{"c":1,"d":3}})"},
      {R"({"route":"/version","route":"/print"})", R"({"route":"\/version"})"},
      {R"({"a":{"a":1},"b":{"a":2}})", R"({"a":{"a":1},"b":{"a":2}})"},  // same name in other objects
      {R"([{"a":1,"a":2},{"a":3}])", R"([{"a":1},{"a":3}])"},
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(JsonWrite(*v), c.written) << c.text;
  }
}

TEST(JsonMessage, MemberOrderIsKept) {
  auto v = ParseJsonObject(R"({"z":1,"a":2,"m":{"y":true,"b":null}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(JsonWrite(*v), R"({"z":1,"a":2,"m":{"y":true,"b":null}})");
}

TEST(JsonMessage, DeepNestingIsRefused) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(ParseJson(nested(kMaxJsonDepth)));
  EXPECT_FALSE(ParseJson(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(ParseJson(nested(1000000)));
  // A dropped duplicate counts its depth too.
  EXPECT_FALSE(ParseJson("{\"a\":1,\"a\":" + nested(kMaxJsonDepth) + "}"));
}

// The reader against the JSON library's own parser on texts where the two
// agree by definition (no duplicated members, shallow): the same texts are
// refused, and accepted texts give the same values of the same types.
void ExpectSameAsLibrary(const std::string& text) {
  std::optional<TJson> v = ParseJson(text);
  const bool accepted = TJson::accept(text);
  ASSERT_EQ(v.has_value(), accepted) << testing::PrintToString(text);
  if (!accepted) return;
  const TJson reference = TJson::parse(text);
  EXPECT_EQ(*v, reference) << testing::PrintToString(text);
  EXPECT_EQ(v->dump(), reference.dump()) << testing::PrintToString(text);  // 1 and 1.0 differ here
}

TEST(JsonMessage, ReadsAsTheJsonLibraryDoes) {
  using namespace std::string_literals;
  const std::string cases[] = {
      // numbers
      "0", "-0", "7", "-7", "1.5", "-1.5e-3", "1E+2", "2e0", "0.0", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "123456789012345678901234567890", "1e400", "-1e400", "1e-400",
      "01", "-01", "1.", ".5", "-", "1e", "1e+", "+1", "0x1", "1.5.3", "[1e5,-0.0]", "[-]", "--1",
      // literals
      "true", "false", "null", "tru", "nul", "falsey", "True", "[true,false,null]", "[nulll]",
      // strings and escapes
      R"("")", R"("a\"b\\c\/d\be\ff\ng\rh\ti")", R"("\u00e9\u00E9")", R"("\u20ac")", R"("\ud83d\ude00")",
      R"("\uD83D\uDE00")", R"("\ud83d")", R"("\ude00")", R"("\ud83dx")", R"("\ud83d\u0041")", R"("\ud83d\n")",
      R"("\u0000")", R"("\u12G4")", R"("\u12")", R"("\x")", R"("\)", R"("\')", "\"a\tb\"", "\"a\x7F\"",
      "\"\x01\"", "\"abc", "\"\xC3\xA9\"", "\"\xE0\xA0\x80\"", "\"\xE0\x9F\x80\"", "\"\xED\x9F\xBF\"",
      "\"\xED\xA0\x80\"", "\"\xEF\xBF\xBF\"", "\"\xF0\x90\x80\x80\"", "\"\xF0\x8F\xBF\xBF\"", "\"\xF4\x8F\xBF\xBF\"",
      "\"\xF4\x90\x80\x80\"", "\"\xC1\xBF\"", "\"\xC2\x7F\"", "\"\xF5\x80\x80\x80\"", "\"\x80\"", "\"\xC3",
      "\"\xE2\x82\"", "\"\xF0\x9F\x98\"",
      // structure and whitespace
      "{}", "[]", " \t\r\n[ 1 , 2 ] \n", "[1,]", "[,1]", "[1 2]", R"({"a":1,})", "{,}", R"({"a" 1})", "{1:2}",
      R"({"a":1 "b":2})", R"({"a":[{"b":{}}],"c":[[]]})", "[", "]", "{", "}", "", " ", "[1]x", "{}{}", "/* */{}",
      "{}//", "'a'", "\f{}",
      // a byte order mark only at the very start; a NUL byte ends the text
      "\xEF\xBB\xBF{}", "\xEF\xBB{}", "\xEF{}", " \xEF\xBB\xBF{}", "\xEF\xBB\xBF", "{}\0 trailing"s, "\0"s,
      "[1\0]"s, "\"a\0\""s, "[1,\0"s, "\0{}"s, "\"\\u0000\"\0"s, "tru\0"s};
  for (const std::string& text : cases) ExpectSameAsLibrary(text);
}

TEST(JsonMessage, LongStringsWithEscapesAnywhere) {
  // Escapes and multi-byte characters at the start, at the end and around
  // every power of two of a long string, as raw text and as escapes.
  const std::string pieces[] = {R"(\n)", R"(\")", R"(\\)", R"(\u00e9)", R"(\ud83d\ude00)", "\xC3\xA9",
                                "\xF0\x9F\x98\x80", R"(\u0000)"};
  for (size_t length : {size_t{1}, size_t{4095}, size_t{65536}, size_t{65537}}) {
    for (const std::string& piece : pieces) {
      for (size_t at : {size_t{0}, length / 2, length}) {
        std::string body(length, 'x');
        body.insert(at, piece);
        for (size_t p = 1024; p < length; p *= 2) body.insert(p, piece);
        const std::string text = "{\"data\":\"" + body + "\"}";
        ExpectSameAsLibrary(text);
        std::string cut = text.substr(0, text.size() - 3);  // no closing quote
        ExpectSameAsLibrary(cut);
      }
    }
  }
}

TEST(JsonMessage, SpecialBytesAtEveryPlaceOfAWord) {
  // Plain ASCII is skipped eight bytes at a time: a byte that ends the run
  // (quote, backslash, control character, high bit) is found at every place
  // within such a group, and DEL and blanks do not end it.
  const std::string bytes[] = {"\"", "\\", "\\n", "\x01", "\x1F", "\x20", "\x7F", "\x80", "\xC3\xA9", "\xC3"};
  for (const std::string& b : bytes) {
    for (size_t at = 0; at <= 17; ++at) {
      std::string body(24, 'x');
      body.insert(at, b);
      ExpectSameAsLibrary("{\"data\":\"" + body + "\"}");
    }
  }
}

TEST(JsonMessage, ParsedStringsAreNoLargerThanTheirText) {
  // A large member costs its own length once: no growth slack on top.
  const std::string plain(3 * 1024 * 1024 + 7, 'A');
  std::string escaped = plain;
  for (size_t i = 0; i < escaped.size(); i += 4096) escaped.replace(i, 1, R"(\/)");
  const std::string* bodies[] = {&plain, &escaped};
  for (const std::string* body : bodies) {
    auto v = ParseJsonObject("{\"data\":\"" + *body + "\"}");
    ASSERT_TRUE(v);
    const std::string& data = (*v)["data"].get_ref<const std::string&>();
    EXPECT_EQ(data, TJson::parse("\"" + *body + "\"").get<std::string>());
    EXPECT_LE(data.capacity(), body->size());
  }
}

TEST(JsonMessage, ManyMembersParse) {
  std::string text = "{";
  for (int i = 0; i < 99999; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i % 75000) + "\":" + std::to_string(i);
  text += "}";
  auto v = ParseJsonObject(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 75000u);
  EXPECT_EQ((*v)["k7"].get<int>(), 7);  // the first "k7", not the one at 75007
}

// Each parsed value costs tens of bytes whatever its text: past
// kMaxJsonValues values (the root, every member's value, every element,
// also those only checked) a text is refused.
TEST(JsonMessage, TheNumberOfValuesIsBounded) {
  auto objects = [](size_t n) {
    std::string text = "[";
    for (size_t i = 0; i < n; ++i) text += i ? ",{}" : "{}";
    return text + "]";
  };
  EXPECT_TRUE(ParseJson(objects(kMaxJsonValues - 1)));
  EXPECT_FALSE(ParseJson(objects(kMaxJsonValues)));
  std::string duplicates = "{\"a\":0";
  for (size_t i = 0; i < kMaxJsonValues; ++i) duplicates += ",\"a\":0";
  EXPECT_FALSE(ParseJson(duplicates + "}"));
}

}  // namespace
}  // namespace lumora
