#include "wire/json_writer.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(JsonWriter, StringsArePureAsciiWithTheProtocolEscapes) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"Transa\xC3\xA7\xC3\xA3o", R"("Transa\u00E7\u00E3o")"},
      {"26/11/25", R"("26\/11\/25")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1F\x00", 3), R"("\u0001\u001F\u0000")"},
      {"~\x7F", "\"~\x7F\""},                      // DEL is printable here
      {"\xC2\x80\xC2\xA0", R"("\u0080\u00A0")"},
      {"\xE2\x82\xAC", R"("\u20AC")"},             // euro sign
      {"\xEF\xBF\xBF", R"("\uFFFF")"},
      {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},   // beyond U+FFFF: surrogate pair
      {"\xF4\x8F\xBF\xBF", R"("\uDBFF\uDFFF")"},
      {"a\xFF" "b", R"("a\uFFFDb")"},              // not UTF-8
      {"\xC3", R"("\uFFFD")"},
      {"\xED\xA0\x80", R"("\uFFFD\uFFFD\uFFFD")"}, // encoded surrogate
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.text), c.quoted) << c.quoted;
}

TEST(JsonWriter, MembersInTheOrderAdded) {
  TJsonWriter w;
  // AddFloat writes 100.0 as 100, an int64 above 2^53 keeps every digit, and AddRaw inserts its
  // text without quoting.
  w.Add("type", "menu")
      .Add("title", "Selecione")
      .AddStrings("options", {"D\xC3\xA9" "bito", "Cr\xC3\xA9" "dito"})
      .Add("can_cancel", false)
      .Add("back_menu", true)
      .Add("sale_id", 42)
      .Add("payment_id", int64_t(9007199254740993))
      .AddFloat("transaction_value", 189.23)
      .AddFloat("whole", 100.0)
      .AddRaw("receipt", JsonArray({TJsonWriter().Add("copy_number", 1).ToString()}));
  EXPECT_EQ(w.ToString(),
            R"({"type":"menu","title":"Selecione","options":["D\u00E9bito","Cr\u00E9dito"],"can_cancel":false,)"
            R"("back_menu":true,"sale_id":42,"payment_id":9007199254740993,"transaction_value":189.23,"whole":100,)"
            R"("receipt":[{"copy_number":1}]})");
}

TEST(JsonWriter, RemoveAndAddMovesAMemberToTheEnd) {
  TJsonWriter w;
  w.Add("type", "result").Add("status", "approved").Add("message", "ok").AddRaw("transaction_data", "[]");
  EXPECT_TRUE(w.Has("status"));
  // Removing an absent name changes nothing and still returns the writer for chaining.
  w.Remove("status").Remove("message").Remove("absent");
  EXPECT_FALSE(w.Has("status"));
  w.Add("status", "canceled").Add("message", "x");
  EXPECT_EQ(w.ToString(), R"({"type":"result","transaction_data":[],"status":"canceled","message":"x"})");
  EXPECT_EQ(TJsonWriter().ToString(), "{}");
}

TEST(JsonWriter, ParsedValuesAreWrittenInWireForm) {
  auto v = ParseJson(R"({"route":"/transaction","type":"menu","response":" 2 ","n":-5,"u":18446744073709551615,)"
                     R"("f":1.5,"e":1e300,"t":true,"z":null,"a":["\u00e9",{}],"o":{}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(JsonWrite(*v), R"({"route":"\/transaction","type":"menu","response":" 2 ","n":-5,"u":18446744073709551615,)"
                           R"("f":1.5,"e":1e+300,"t":true,"z":null,"a":["\u00E9",{}],"o":{}})");
}

}  // namespace
}  // namespace lumora
