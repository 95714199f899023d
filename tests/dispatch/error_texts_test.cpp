// Every error text a front end can get is in the protocol reference: the
// reference's table cannot drift from the code's table.
#include "dispatch/error_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/strings.h"
#include "support/test_support.h"

namespace lumora {
namespace {

TEST(ErrorTextsTest, EveryErrorTextIsInTheProtocolReference) {
  const std::string reference = test::ReadFile(test::SourceDir() + "docs/protocol.md");
  ASSERT_FALSE(reference.empty());
  for (const TErrorText& e : kErrorTexts) {
    // The reference writes a text as a JSON string: quoted, inner quotes escaped.
    const std::string quoted = "\"" + StringReplaceAll(e.text, "\"", "\\\"") + "\"";
    EXPECT_NE(reference.find(quoted), std::string::npos) << e.where << ": " << quoted;
  }
}

TEST(ErrorTextsTest, TextsWithADetailAreSentWithTheirFixedPart) {
  EXPECT_EQ(Prefix(kErrRegistration), "Erro ao registrar transação: ");
  EXPECT_EQ(Prefix(kErrNoRoute), kErrNoRoute);
}

}  // namespace
}  // namespace lumora
