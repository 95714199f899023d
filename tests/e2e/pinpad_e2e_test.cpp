// "/pinpad/status" over the WebSocket with a real session and the stand-in
// TEF library: every answer the library can give, the request checks, and
// no answer while a payment holds the TEF library.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wire/json_message.h"
#include "wire/json_writer.h"
#include "e2e/e2e_fixture.h"

namespace lumora::test {
namespace {

std::string StatusRequest(const std::string& uuid, const std::string& type = "status") {
  return TJsonWriter().Add("route", "/pinpad/status").Add("type", type).Add("session_uuid", uuid).ToString();
}

std::string TypeOf(const std::string& message) {
  std::optional<TJson> json = ParseJsonObject(message);
  return json ? json->value("type", "") : "";
}

// Reads messages until one of the type arrives (kept in *found); every
// message read is appended to *seen. False when none comes.
bool ReadUntil(WssClient& client, const std::string& type, std::vector<std::string>* seen, std::string* found = nullptr,
               int limit = 40) {
  for (int i = 0; i < limit; ++i) {
    std::optional<std::string> m = client.ReadText(20000);
    if (!m) return false;
    seen->push_back(*m);
    if (TypeOf(*m) == type) {
      if (found) *found = *m;
      return true;
    }
  }
  return false;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

struct PresenceCase {
  const char* name;
  const char* presence;  // the stand-in library's answer
  const char* reply;
};

void PrintTo(const PresenceCase& c, std::ostream* os) { *os << c.name; }

class PinpadPresenceTest : public E2ETest, public ::testing::WithParamInterface<PresenceCase> {
 protected:
  PinpadPresenceTest() { sim_settings_ = std::string("[PinPad]\nPresence=") + GetParam().presence + "\n"; }
};

TEST_P(PinpadPresenceTest, MapsTheLibrarysAnswer) {
  auto client = Connect();
  const std::string uuid = StartSession(*client);
  ASSERT_FALSE(uuid.empty());
  for (int i = 0; i < 2; ++i) {  // the second finds the library initialised
    ASSERT_TRUE(client->SendText(StatusRequest(uuid)));
    EXPECT_EQ(client->ReadText(), GetParam().reply) << "request " << i + 1;
  }
  EXPECT_TRUE(client->Silent(300));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PinpadPresenceTest,
    ::testing::Values(
        PresenceCase{"Connected", "1", R"({"type":"status","status":"connected","message":"PinPad conectado"})"},
        PresenceCase{"Disconnected", "0",
                     R"({"type":"status","status":"disconnected","message":"Nenhum PinPad conectado"})"},
        PresenceCase{"Error", "-1",
                     R"({"type":"status","status":"error","message":"Erro na dll ou arquivo de configura\u00E7\u00E3o do PinPad"})"},
        PresenceCase{"OtherCode", "7", R"({"type":"status","status":"","message":""})"}),
    [](const auto& info) { return std::string(info.param.name); });

class PinpadE2ETest : public E2ETest {
 protected:
  PinpadE2ETest() {
    // The card wait lasts long enough (200 polls) for the test to act in it.
    sim_settings_ = "[Simulator]\nPollDelayMs=100\nCardPolls=200\n";
  }
};

TEST_F(PinpadE2ETest, RefusesWrongRequests) {
  auto client = Connect();
  const std::string uuid = StartSession(*client);
  ASSERT_FALSE(uuid.empty());
  const OffSchemaRequests refused;
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {StatusRequest(uuid, "pinpad"), R"({"type":"error","message":"Campo type diferente de pinpad."})"},
      {R"({"route":"/pinpad/status","session_uuid":")" + uuid + "\"}",
       R"({"type":"error","message":"Campo type nao encontrado."})"},
      {StatusRequest("00000000-0000-4000-8000-000000000000"), R"({"type":"error","message":"Sess\u00E3o inv\u00E1lida."})"},
      {R"({"route":"/pinpad/status","type":"status"})", R"({"type":"error","message":"Campo session_uuid nao encontrado."})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(client->SendText(c.request));
    EXPECT_EQ(client->ReadText(), c.reply) << c.request;
  }
}

// While a payment waits for the card, status requests from another
// connection and from the paying connection itself get no answer; once the
// payment has ended, the question is answered again.
TEST_F(PinpadE2ETest, NoAnswerDuringAPayment) {
  auto payer = Connect();
  auto other = Connect();
  const std::string uuid = StartSession(*payer);
  ASSERT_FALSE(uuid.empty());

  ASSERT_TRUE(payer->SendText(TJsonWriter()
                                  .Add("route", "/transaction")
                                  .Add("type", "transaction")
                                  .Add("session_uuid", uuid)
                                  .Add("operation", "2")
                                  .Add("payer_name", "Maria")
                                  .Add("transaction_value", "10,00")
                                  .ToString()));
  std::vector<std::string> seen;
  // The card wait lets the client cancel.
  std::string can_cancel;
  while (can_cancel != R"({"type":"can_cancel","can_cancel":true})")
    ASSERT_TRUE(ReadUntil(*payer, "can_cancel", &seen, &can_cancel)) << Joined(seen);

  ASSERT_TRUE(other->SendText(StatusRequest(uuid)));
  EXPECT_TRUE(other->Silent(1500)) << "answered during the payment";
  ASSERT_TRUE(payer->SendText(StatusRequest(uuid)));

  ASSERT_TRUE(payer->SendText(
      TJsonWriter().Add("route", "/transaction/cancel").Add("type", "cancellation").Add("session_uuid", uuid).ToString()));
  // The library reports the cancellation, which the client acknowledges.
  ASSERT_TRUE(ReadUntil(*payer, "confirmation", &seen)) << Joined(seen);
  ASSERT_TRUE(payer->SendText(R"({"route":"/transaction","type":"confirmation"})"));
  ASSERT_TRUE(ReadUntil(*payer, "result", &seen)) << Joined(seen);
  EXPECT_TRUE(payer->Silent(1000));
  for (const std::string& m : seen) EXPECT_NE(TypeOf(m), "status") << m;
  EXPECT_TRUE(other->Silent(300));

  ASSERT_TRUE(other->SendText(StatusRequest(uuid)));
  EXPECT_EQ(other->ReadText(), R"({"type":"status","status":"connected","message":"PinPad conectado"})");
}

}  // namespace
}  // namespace lumora::test
