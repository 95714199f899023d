// The front end going away in the middle of a payment: at each kind of
// prompt and between prompts. The operation ends on its own (confirmed and
// registered, or undone), nothing stays pending in the library, and the next
// front end can pay.
#include <gtest/gtest.h>

#include "e2e/fault_fixture.h"

namespace lumora::test {
namespace {

struct Disconnect {
  const char* name;
  const char* sim_extra;  // appended to the stand-in's settings
  const char* prompt;     // disconnect when this prompt comes ("" = after answering)
  int index;              // ... at this prompt number (0-based), or after answering it
  bool typed_card;        // choose the typed card, so fields are asked
  bool cancel_first;      // answer the first menu with a cancellation (asks a question)
  bool pix = false;       // choose PIX, whose QR code waits for the customer
};

const Disconnect kCases[] = {
    {"AtFirstMenu", "", "menu", 0, false, false},
    {"AtSecondMenu", "", "menu", 1, false, false},
    {"AtField", "", "collect", 2, true, false},
    {"AtCancellationQuestion", "", "question", 1, false, true},
    {"AtConfirmation", "HostOnline=0\n", "confirmation", 3, false, false},
    {"AtPixQrCode", "PixPolls=20\n", "qrcode", 1, false, false, true},
    // The library works with the host after the last menu.
    {"BetweenPrompts", "PollDelayMs=40\nHostPolls=10\n", "", 2, false, false},
};

class DisconnectTest : public FaultTest, public ::testing::WithParamInterface<Disconnect> {
 protected:
  DisconnectTest() { sim_settings_ = FastSimSettings(GetParam().sim_extra); }
};

TEST_P(DisconnectTest, OperationEndsAndTheNextFrontEndPays) {
  const Disconnect& d = GetParam();
  StartBackOffice();
  std::string uuid;
  std::unique_ptr<WssClient> client = ConnectWithSession(uuid);
  ASSERT_FALSE(uuid.empty());

  TPaymentDialogue dialogue;
  if (d.typed_card) {
    dialogue.preferred_options = {"Credito", "Digitado", "A Vista"};
    dialogue.field_answers = {"5502093300001234", "1230", "123"};
  }
  if (d.pix) dialogue.preferred_options = {"Pix"};
  if (d.cancel_first) {
    dialogue.answer_with = [](const TJson&, int index) -> std::optional<std::string> {
      if (index == 0) return TPaymentDialogue::Answer("menu").Add("response", "").Add("back_menu", false).ToString();
      return std::nullopt;
    };
  }
  std::string seen;
  if (*d.prompt) {
    dialogue.stop_at = [&](const std::string& type, int index) {
      seen += type + " ";
      return type == d.prompt && index == d.index;
    };
  } else {
    dialogue.stop_after = [&](int index) { return index == d.index; };
  }
  TPaymentRequest request;
  request.session_uuid = uuid;
  request.operation = "0";  // the customer chooses: menus come first
  dialogue.drain_ms = 700;
  TDialogueOutcome out = dialogue.Run(*client, request.ToJson());
  ASSERT_TRUE(out.stopped) << "prompts seen: " << seen << "\n" << Describe(out);
  client->Close();

  EXPECT_TRUE(WaitNothingPending()) << "the library kept a transaction pending";
  WriteFile(SimSettingsPath(), FastSimSettings());
  ExpectStillServing();
  ExpectSettled();
}

// An answer the service cannot read (a give-up without "back_menu") is
// refused with an error; the operation still ends and the next payment runs.
// An answer the menu cannot read gets the field error and the menu keeps
// waiting: the front end's next, valid answer (here: give up, then "Sim")
// ends the operation with one result and nothing left pending.
TEST_F(FaultTest, AnUnreadableAnswerGetsTheFieldErrorAndTheMenuWaits) {
  const OffSchemaRequests unreadable_answer;
  StartBackOffice();
  std::string uuid;
  std::unique_ptr<WssClient> client = ConnectWithSession(uuid);
  ASSERT_FALSE(uuid.empty());
  TPaymentDialogue dialogue;
  dialogue.answer_with = [](const TJson&, int index) -> std::optional<std::string> {
    if (index == 0) return TPaymentDialogue::Answer("menu").Add("response", "").ToString();
    return std::nullopt;
  };
  dialogue.stop_after = [](int index) { return index == 0; };
  TPaymentRequest request;
  request.session_uuid = uuid;
  request.operation = "0";
  TDialogueOutcome out = dialogue.Run(*client, request.ToJson());
  ASSERT_TRUE(out.stopped) << Describe(out);
  std::optional<std::string> reply = client->ReadText(15000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"type":"error","message":"Campo back_menu nao encontrado."})");
  ASSERT_TRUE(client->SendText(TPaymentDialogue::Answer("menu").Add("response", "").Add("back_menu", false).ToString()));
  int results = 0;
  std::string status;
  for (std::optional<std::string> m = client->ReadText(15000); m; m = client->ReadText(results ? 500 : 15000)) {
    std::optional<TJson> json = ParseJsonObject(*m);
    const std::string type = json ? json->value("type", "") : "";
    if (type == "question") {
      ASSERT_TRUE(client->SendText(TPaymentDialogue::Answer("question").Add("response", "Sim").ToString()));
    } else if (type == "confirmation") {
      ASSERT_TRUE(client->SendText(TPaymentDialogue::Answer("confirmation").ToString()));
    } else if (type == "result") {
      ++results;
      status = json->value("status", "");
    }
  }
  EXPECT_EQ(results, 1);
  EXPECT_EQ(status, "canceled");
  EXPECT_TRUE(WaitNothingPending());
  ExpectSettled();
  ExpectStillServing();
}

INSTANTIATE_TEST_SUITE_P(Faults, DisconnectTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora::test
