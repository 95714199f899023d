/*
 * Checks the unpadded URL-safe Base64 codec: each listed byte string and its text must convert
 * both ways, and decoding must refuse padding, the standard alphabet's + and /, blanks, non-ASCII
 * text and impossible lengths.
 */
#include "token/base64url.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(Base64Url, EncodesAndDecodesTheRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},          {"f", "Zg"},          {"fo", "Zm8"},
      {"foo", "Zm9v"},   {"foob", "Zm9vYg"},   {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},                       // the two URL-safe letters
      {std::string("\0\x01\xfe", 3), "AAH-"},   // NUL and high bytes
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64UrlEncode(bytes), text) << text;
    EXPECT_EQ(Base64UrlDecode(text), bytes) << text;
  }
}

TEST(Base64Url, RefusesTextOutsideTheUnpaddedUrlAlphabet) {
  // "Z" and "Zm9vY" leave one character after whole groups of four, which no byte count encodes
  // to.
  for (const char* text : {"Zg==", "Zm8=", "+_8", "-/8", "Zm9v Yg", "Zm9v\nYg", "Z", "Zm9vY", "é"}) {
    EXPECT_FALSE(Base64UrlDecode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace lumora
