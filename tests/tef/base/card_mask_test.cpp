// Card data as it may be written: the typed number, expiry and security code.
#include "tef/base/card_mask.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

// Each case pairs a field number with a value and its expected masked form. For 512 the first six
// and last four digits stay and the digits between become stars, so 16 digits give six stars and
// 13 digits give three. A 12-digit number is starred whole. Fields 513 and 514 are starred whole
// at the same length, and empty stays empty. Fields 505 and 0 pass unchanged.
TEST(CardMask, FieldValues) {
  struct Case {
    int field;
    std::string value, shown;
  } cases[] = {
      {512, "4111111111111111", "411111******1111"},
      {512, "5502093300001234567", "550209*********4567"},
      {512, "4111111111111", "411111***1111"},
      {512, "411111111111", "************"},  // too short to keep ten digits
      {513, "1230", "****"},
      {514, "123", "***"},
      {514, "", ""},
      {505, "03", "03"},
      {0, "Digite o numero do cartao", "Digite o numero do cartao"},
  };
  // The field and value go into the failure message, so a failing case can be told apart from the
  // others.
  for (const auto& c : cases) EXPECT_EQ(MascararCampoCartao(c.field, c.value), c.shown) << c.field << " " << c.value;
}

// The dump holds "NNN-SSS = value" lines split by CRLF, and each value is masked by the number
// before the dash. The 512, 513 and 514 lines change, while 000 and 2021 pass as they are. The
// last line has no CRLF and suffix 001, and is still masked as field 512.
TEST(CardMask, DumpLines) {
  const std::string dump =
      "000-000 = CRT\r\n"
      "512-000 = 4111111111111111\r\n"
      "513-000 = 1230\r\n"
      "514-000 = 123\r\n"
      "2021-000 = 411111******1111\r\n"
      "512-001 = 5502093300001234";
  EXPECT_EQ(MascararTextoCartao(dump),
            "000-000 = CRT\r\n"
            "512-000 = 411111******1111\r\n"
            "513-000 = ****\r\n"
            "514-000 = ***\r\n"
            "2021-000 = 411111******1111\r\n"
            "512-001 = 550209******1234");
}

}  // namespace
}  // namespace lumora
