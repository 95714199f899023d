#pragma once
// The fixture of the fault-injection tests: the end-to-end service with a
// fast stand-in library and the back office, plus the checks every fault
// must pass: the money is settled (nothing pending in the library; every
// confirmed payment registered with a success answer of the sales API; every
// payment whose registration failed undone) and the service still serves
// (a new connection gets "/version" answered and can pay).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/fault_payment.h"
#include "support/test_support.h"

namespace lumora::test {

// Stand-in settings without waits worth the name; extra lines (key=value of
// [Simulator]) come first, so they win over the defaults.
inline std::string FastSimSettings(const std::string& extra = "") {
  return "[PinPad]\nPresence=1\nCard=5502093300001234\n[Simulator]\n" + extra +
         "PollDelayMs=2\nCardPolls=1\nPinPolls=1\nHostPolls=2\nPixPolls=2\nSlowPolls=3\nHostOnline=1\n";
}

// The outcome's messages as text, for failure messages.
inline std::string Describe(const TDialogueOutcome& out) {
  std::string text = out.closed ? "[closed] " : out.timed_out ? "[timed out] " : "";
  for (const std::string& m : out.messages) text += m.substr(0, 200) + "\n";
  return text;
}

class FaultTest : public E2ETest {
 protected:
  using TEntry = std::map<std::string, std::string>;

  FaultTest() { sim_settings_ = FastSimSettings(); }

  // The stand-in library's journal: one map per transaction (state, kind,
  // nsu, host_nsu, ...).
  std::vector<TEntry> Journal() const {
    std::vector<TEntry> entries;
    const std::string text = ReadFile(tree() + "CliSiTef/NaoExcluirControleCliSiTef/CliSiTefSim.jnl");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      if (line.rfind("entry\t", 0) != 0) continue;
      TEntry e;
      size_t at = 6;
      while (at <= line.size()) {
        size_t tab = line.find('\t', at);
        if (tab == std::string::npos) tab = line.size();
        const std::string field = line.substr(at, tab - at);
        const size_t eq = field.find('=');
        if (eq != std::string::npos) e[field.substr(0, eq)] = field.substr(eq + 1);
        at = tab + 1;
      }
      entries.push_back(std::move(e));
    }
    return entries;
  }

  // The back office's registrations, oldest first.
  std::vector<TJson> Registrations() {
    std::vector<TJson> out;
    std::optional<std::string> text = BackOfficeRequest("GET", "/control/registrations");
    std::optional<TJson> all = text ? ParseJson(*text) : std::nullopt;
    if (!all || !all->is_array()) {
      ADD_FAILURE() << "no registrations from the back office";
      return out;
    }
    for (const TJson& r : *all) out.push_back(r);
    return out;
  }

  // A connected client with a session; fails the test otherwise.
  std::unique_ptr<WssClient> ConnectWithSession(std::string& uuid, SessionClaims claims = {}) {
    std::unique_ptr<WssClient> client = Connect();
    uuid = StartSession(*client, std::move(claims));
    return client;
  }

  // A credit payment of value, answered to the end.
  TDialogueOutcome Pay(WssClient& client, const std::string& uuid, const std::string& value = "100,00",
                       TPaymentDialogue dialogue = {}) {
    TPaymentRequest request;
    request.session_uuid = uuid;
    request.value = value;
    if (dialogue.drain_ms == 0) dialogue.drain_ms = 700;
    return dialogue.Run(client, request.ToJson());
  }

  // The money invariant: nothing pending; every confirmed payment registered
  // with a success answer; no payment confirmed whose registration failed.
  void ExpectSettled() {
    const std::vector<TJson> registrations = Registrations();
    auto registered_ok = [&](const TEntry& e) {
      for (const TJson& r : registrations) {
        const std::string body = r.value("body", "");
        const bool names_it = body.find("\"" + e.at("nsu") + "\"") != std::string::npos ||
                              (!e.at("host_nsu").empty() && body.find("\"" + e.at("host_nsu") + "\"") != std::string::npos);
        const TJson status = r.value("answer_status", TJson());
        if (names_it && status.is_number_integer() && status.get<int>() >= 200 && status.get<int>() <= 204 &&
            !r.value("close_mid_answer", false) && !r.value("close", false))
          return true;
      }
      return false;
    };
    for (const TEntry& e : Journal()) {
      const std::string what = e.at("kind") + " nsu " + e.at("nsu");
      EXPECT_NE(e.at("state"), "pending") << what << " left pending in the library";
      if (e.at("state") == "confirmed") {
        EXPECT_TRUE(registered_ok(e)) << what << " confirmed but not registered";
      }
    }
  }

  // A new connection is answered and a whole payment goes through.
  void ExpectStillServing() {
    std::string uuid;
    std::unique_ptr<WssClient> client = ConnectWithSession(uuid);
    ASSERT_FALSE(uuid.empty()) << "no session after the fault";
    ASSERT_TRUE(client->SendText(R"({"route":"/version","type":"version","category":"service_exe"})"));
    std::optional<std::string> version = client->ReadText(10000);
    ASSERT_TRUE(version.has_value()) << "no \"/version\" reply after the fault";
    EXPECT_NE(version->find(R"("type":"version")"), std::string::npos) << *version;
    TDialogueOutcome paid = Pay(*client, uuid, "12,00");
    EXPECT_EQ(paid.Status(), "approved") << Describe(paid);
  }

  // Waits (bounded) until the library has nothing pending, for faults after
  // which the service finishes the operation on its own.
  bool WaitNothingPending() const {
    return Eventually([this] {
      for (const TEntry& e : Journal())
        if (e.at("state") == "pending") return false;
      return true;
    });
  }
};


}  // namespace lumora::test
