#include "wire/json_message.h"

#include <gtest/gtest.h>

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

TEST(JsonMessage, ManyMembersParse) {
  std::string text = "{";
  for (int i = 0; i < 200000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i % 150000) + "\":" + std::to_string(i);
  text += "}";
  auto v = ParseJsonObject(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 150000u);
  EXPECT_EQ((*v)["k7"].get<int>(), 7);  // the first "k7", not the one at 150007
}

}  // namespace
}  // namespace lumora
