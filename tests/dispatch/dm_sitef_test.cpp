// The shared helpers of the data module: error reply, notice message, field
// reader, UUIDs and UTC times.
#include "dispatch/dm_sitef.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "dm_fixture.h"
#include "platform/clock.h"

namespace lumora {
namespace {

using test::DmSitefTest;

TEST(DmSitefHelpers, ErrorReply) {
  EXPECT_EQ(FormatErrorMessage("Campo route nao encontrado."),
            R"({"type":"error","message":"Campo route nao encontrado."})");
  EXPECT_EQ(FormatErrorMessage("Sess\xC3\xA3o inv\xC3\xA1lida."),
            R"({"type":"error","message":"Sess\u00E3o inv\u00E1lida."})");
}

TEST(DmSitefHelpers, FieldValuesAsText) {
  // Each JSON kind reads as text. Strings come through as they are, booleans and null by name, and
  // objects and arrays as empty text. Numbers are written in plain decimal with a comma before any
  // fraction and no trailing ".0". So 189.23 reads "189,23", 10.0 reads "10" and 1e3 reads "1000".
  // Integers past 64 bits ("huge") keep every digit.
  auto json = ParseJsonObject(R"({"s":"texto","e":"","t":true,"f":false,"n":null,"o":{"a":1},"a":[1],)"
                              R"("i":10,"neg":-7,"dec":189.23,"whole":10.0,"small":0.5,"big":123456789012,)"
                              R"("cnpj":12345678000195,"huge":100000000000000000000,"exp":1e3,"u":18446744073709551615})");
  ASSERT_TRUE(json);
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"s", "texto"},  {"e", ""},          {"t", "true"},
      {"f", "false"},  {"n", "null"},      {"o", ""},
      {"a", ""},       {"i", "10"},        {"neg", "-7"},
      {"dec", "189,23"}, {"whole", "10"},  {"small", "0,5"},
      {"big", "123456789012"},             {"cnpj", "12345678000195"},
      {"huge", "100000000000000000000"},   {"exp", "1000"},
      {"u", "18446744073709551615"},
  };
  // The streamed name tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(GetFieldValue(*json, c.name), c.text) << c.name;
}

TEST(DmSitefHelpers, MissingFieldRaisesItsMessage) {
  auto json = ParseJsonObject(R"({"Route":"/version"})");
  ASSERT_TRUE(json);
  try {
    // "Route" does not answer for "route". The thrown text names the field that was asked for, not
    // the one present.
    GetFieldValue(*json, "route");  // names are case-sensitive
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Campo route nao encontrado.");
  }
  // A JSON value that is not an object also throws, instead of giving empty text.
  EXPECT_THROW(GetFieldValue(TJson::array(), "type"), std::runtime_error);
}

TEST(DmSitefHelpers, GenerateUUIDGivesNewUpperCaseGuids) {
  std::string a = GenerateUUID(), b = GenerateUUID();
  // The pattern pins a version-4 random GUID: uppercase hex, a "4" opening the third group, and 8
  // to B opening the fourth. The two calls must also differ.
  std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

TEST(DmSitefHelpers, DateTimeToUTCISO) {
  ManualClock clock(0);
  // ScopedClock installs the manual clock for this test, so each case can set its own local
  // offset.
  ScopedClock scoped(&clock);
  struct Case {
    DateParts local;
    int offset_hours;
    const char* utc;
  } cases[] = {
      {{2025, 11, 26, 12, 18, 41, 250}, -4, "2025-11-26T16:18:41.250Z"},
      {{2025, 11, 26, 15, 48, 41, 0}, -3, "2025-11-26T18:48:41.000Z"},
      {{2025, 12, 31, 23, 30, 0, 5}, -3, "2026-01-01T02:30:00.005Z"},
      {{2024, 3, 1, 1, 0, 0, 0}, 2, "2024-02-29T23:00:00.000Z"},
      {{2025, 6, 1, 8, 0, 0, 0}, 0, "2025-06-01T08:00:00.000Z"},
  };
  for (const auto& c : cases) {
    // UTC is the local time minus the offset. For example, 12:18:41.250 at -4 h gives
    // 16:18:41.250Z. At -3 h, 23:30 on Dec 31 crosses into the next year. At +2 h, 01:00 on Mar 1
    // 2024 steps back to Feb 29 of a leap year. Milliseconds keep three digits, so 5 gives ".005".
    clock.SetUtcOffsetSeconds(c.offset_hours * 3600);
    EXPECT_EQ(DateTimeToUTCISO(EncodeDateTime(c.local)), c.utc) << c.utc;
  }
}

TEST_F(DmSitefTest, NoticeMessage) {
  // Claiming the slot gives the operation this connection. The test below shows that without a
  // connection nothing is written.
  ClaimOperationSlot();
  Dm().Operation().SendSampleMsg("Inicializando TEF...");
  Dm().Operation().SendSampleMsg("");
  // Even empty text is sent, with no options and can_cancel false.
  EXPECT_EQ(channel_.Sent(), (std::vector<std::string>{
                                 R"({"type":"message","message":"Inicializando TEF...","options":[],"can_cancel":false})",
                                 R"({"type":"message","message":"","options":[],"can_cancel":false})",
                             }));
}

// Without an operation, or with one that has no connection, the
// operation's messages go nowhere and nothing can be read.
TEST_F(DmSitefTest, SendingWithoutAConnectionSendsNothing) {
  // One message waits on the channel. The final Pending check then shows that neither the decode
  // nor the input wait consumed it.
  channel_.Push("{}");
  for (bool with_operation : {false, true}) {
    SCOPED_TRACE(with_operation);
    std::optional<TTefOperationSlot> slot;
    // The slot is taken with a null connection, so an operation exists but has nowhere to write.
    if (with_operation) slot.emplace(Dm().Slot(), nullptr);
    EXPECT_NO_THROW(SendClientMessage(nullptr, "{}"));
    EXPECT_NO_THROW(Dm().Operation().SendOperationMessage("{}"));
    // Starting from "x" shows that a Closed result also clears the text.
    std::string text = "x";
    EXPECT_EQ(Dm().Operation().DecodeWebSocketFrame(text, 0), TClientChannel::TReadResult::Closed);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(Dm().Operation().ClientInputWaiting(0));
  }
  EXPECT_TRUE(channel_.Sent().empty());
  EXPECT_EQ(channel_.Pending(), 1u);
}

}  // namespace
}  // namespace lumora
