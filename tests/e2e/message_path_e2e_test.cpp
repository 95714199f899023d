// Messages that reach the service together: each is answered, in order,
// however the front end's writes and the TLS records split them, and none
// waits for more bytes from the front end once it has arrived whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/dm_sitef.h"
#include "dispatch/error_texts.h"
#include "e2e/e2e_fixture.h"
#include "platform/strings.h"

namespace lumora::test {
namespace {

// A client frame with a zero masking key: the payload goes as it is.
std::string MaskedFrame(const std::string& text) {
  std::string f;
  f += static_cast<char>(0x81);
  f += static_cast<char>(0x80 | text.size());  // short texts only
  f += std::string(4, '\0');
  return f + text;
}

const std::vector<std::string> kRequests = {
    "{}",
    R"({"route":"/version","type":"other"})",
    R"({"route":"/version","type":"version","category":"other"})",
};

std::vector<std::string> ExpectedReplies() {
  return {FormatErrorMessage(StringReplaceAll(kErrMissingMember, "<name>", "route")),
          FormatErrorMessage(kErrVersionType), FormatErrorMessage(kErrVersionCategory)};
}

struct SplitCase {
  const char* name;
  // The writes of the client (each one TLS record).
  std::vector<std::string> (*writes)();
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class MessagePathTest : public E2ETest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(MessagePathTest, EveryMessageIsAnsweredInOrder) {
  auto client = Connect();
  for (const std::string& w : GetParam().writes()) ASSERT_TRUE(client->SendRaw(w));
  for (const std::string& expected : ExpectedReplies()) EXPECT_EQ(client->ReadText(10000), expected);
  EXPECT_TRUE(client->Silent(300));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessagePathTest,
    ::testing::Values(
        SplitCase{"OneRecordEach",
                  [] {
                    std::vector<std::string> w;
                    for (const std::string& r : kRequests) w.push_back(MaskedFrame(r));
                    return w;
                  }},
        SplitCase{"AllInOneRecord",
                  [] {
                    std::string all;
                    for (const std::string& r : kRequests) all += MaskedFrame(r);
                    return std::vector<std::string>{all};
                  }},
        SplitCase{"SplitAcrossRecords",
                  [] {
                    std::string all;
                    for (const std::string& r : kRequests) all += MaskedFrame(r);
                    std::vector<std::string> w;
                    for (size_t at = 0; at < all.size(); at += 7) w.push_back(all.substr(at, 7));
                    return w;
                  }}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora::test
