// A payment with a typed card leaves the card number and the expiry in clear
// in no file of the install tree: not in the service or TEF logs, not in the
// component's backups, not in the operation journal, not in the stand-in
// library's log.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/fault_fixture.h"

namespace lumora::test {
namespace {

class CardDataTest : public FaultTest {};

TEST_F(CardDataTest, TypedCardPaymentLeavesNoCardDataInAnyFile) {
  const std::string card = "4111111111111111", expiry = "0731", code = "987";
  StartBackOffice();
  std::string uuid;
  std::unique_ptr<WssClient> client = ConnectWithSession(uuid);
  ASSERT_FALSE(uuid.empty());
  TPaymentDialogue dialogue;
  dialogue.preferred_options = {"Credito", "Digitado", "A Vista"};
  dialogue.field_answers = {card, expiry, code};
  TPaymentRequest request;
  request.session_uuid = uuid;
  // With a request id, so that the operation journal holds the payment too.
  std::string json = request.ToJson();
  json.insert(json.size() - 1, R"(,"request_id":"typed-card-1")");
  TDialogueOutcome out = dialogue.Run(*client, json);
  ASSERT_EQ(out.Status(), "approved") << Describe(out);
  client->Close();
  EXPECT_TRUE(WaitNothingPending());

  int files = 0;
  bool masked_seen = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tree())) {
    if (!e.is_regular_file()) continue;
    // record.txt is this test's own recording of the library's calls.
    if (e.path().filename() == "record.txt") continue;
    ++files;
    const std::string text = ReadFile(e.path().string());
    const std::string name = e.path().string();
    EXPECT_EQ(text.find(card), std::string::npos) << name;
    EXPECT_EQ(text.find("1111111111"), std::string::npos) << name << ": the middle digits";
    for (const std::string& shown : {"= " + expiry, "=" + expiry, "= " + code, "=" + code})
      EXPECT_EQ(text.find(shown), std::string::npos) << name << ": " << shown;
    masked_seen = masked_seen || text.find("411111******1111") != std::string::npos;
  }
  EXPECT_GT(files, 3);
  EXPECT_NE(ReadFile(tree() + "Journal/operations.journal").find("typed-card-1"), std::string::npos);
  EXPECT_TRUE(masked_seen) << "the masked number is logged where the clear one was";
}

}  // namespace
}  // namespace lumora::test
