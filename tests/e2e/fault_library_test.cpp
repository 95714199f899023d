// The TEF library failing: at its configuration (session start), at the
// start of a function, and in the middle of the command loop. The front end
// gets an error or a result, nothing stays pending, and once the library
// behaves again the service pays as before.
#include <gtest/gtest.h>

#include "e2e/fault_fixture.h"

namespace lumora::test {
namespace {

struct LibraryFault {
  const char* name;
  const char* sim_extra;  // stand-in settings while the fault lasts
  const char* value;      // amount of the payment (its cents pick the authoriser's outcome)
  bool session_fails;     // the fault already refuses the session start
};

const LibraryFault kFaults[] = {
    {"ConfigurationRefused", "ConfigResult=8\n", "100,00", true},
    {"FunctionStartFails", "StartResult=-12\n", "100,00", false},
    {"FunctionStartNotConfigured", "StartResult=-1\n", "100,00", false},
    {"LoopFailsAtTheHost", "", "100,53", false},
    {"LoopLosesTheHost", "", "100,54", false},
    {"HostOffline", "HostOnline=0\n", "100,00", false},
    {"Declined", "", "100,51", false},
};

class LibraryFaultTest : public FaultTest, public ::testing::WithParamInterface<LibraryFault> {
 protected:
  LibraryFaultTest() { sim_settings_ = FastSimSettings(GetParam().sim_extra); }
};

TEST_P(LibraryFaultTest, FrontEndIsAnsweredAndNothingStaysPending) {
  const LibraryFault& f = GetParam();
  StartBackOffice();
  std::unique_ptr<WssClient> client = Connect();
  const std::string start = TJsonWriter()
                                .Add("route", "/session/start")
                                .Add("type", "session")
                                .Add("token", SessionToken(SessionClaims{}))
                                .ToString();
  ASSERT_TRUE(client->SendText(start));
  std::string uuid;
  for (int i = 0; i < 10 && uuid.empty(); ++i) {
    std::optional<std::string> reply = client->ReadText(20000);
    ASSERT_TRUE(reply.has_value()) << "no answer to the session start";
    std::optional<TJson> json = ParseJsonObject(*reply);
    ASSERT_TRUE(json.has_value()) << *reply;
    const std::string type = json->value("type", "");
    if (type == "message") continue;
    if (f.session_fails) {
      EXPECT_EQ(type, "error") << *reply;
      break;
    }
    ASSERT_EQ(type, "session") << *reply;
    uuid = json->value("session_uuid", "");
  }

  if (!f.session_fails) {
    TDialogueOutcome out = Pay(*client, uuid, f.value);
    ASSERT_TRUE(out.last.has_value()) << "no result or error: " << Describe(out);
    EXPECT_NE(out.Status(), "approved") << Describe(out);
  }
  EXPECT_TRUE(WaitNothingPending());
  ExpectSettled();

  // The library behaves again: it reads its settings at the next session start.
  WriteFile(SimSettingsPath(), FastSimSettings());
  ExpectStillServing();
  ExpectSettled();
}

INSTANTIATE_TEST_SUITE_P(Faults, LibraryFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora::test
