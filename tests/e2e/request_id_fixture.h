#pragma once
// The payment fixture with request ids, and the service executable itself on
// the test's tree and port, so that a test can kill it with SIGKILL and start
// it again.
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>

#include "e2e/payment_fixture.h"
#include "platform/process.h"

namespace lumora::test::payment {

inline std::string Id(const std::string& id) { return "\"request_id\":" + JsonQuote(id); }

class ExecutableServiceTest : public PaymentTest {
 protected:
  ~ExecutableServiceTest() override {
    if (child_) {
      child_->Kill();
      child_->Wait(5000);
    }
  }

  TJson AskStatus(const std::string& id, WssClient* c = nullptr) {
    Send(Status(id), c);
    std::string got = Next(c);
    std::optional<TJson> json = ParseJsonObject(got);
    EXPECT_TRUE(json && json->value("type", "") == "transaction_status") << got;
    return json ? *json : TJson::object();
  }
  std::string StatusText(const std::string& id, const std::string& state, const std::string& step,
                         const std::optional<TJson>& result = std::nullopt) {
    TJsonWriter w;
    w.Add("type", "transaction_status").Add("request_id", id).Add("state", state);
    if (step.empty()) {
      w.AddRaw("step", "null");
    } else {
      w.Add("step", step);
    }
    if (result) w.AddRaw("result", JsonWrite(*result));
    return w.ToString();
  }
  TJson ApprovedDebitWithId(const std::string& id, const std::string& value = "100,00") {
    Send(Payment("2", value, Id(id)));
    Expect(Concat({CardRead(), PinAndHost(), Approval()}));
    return NextResult();
  }
  static TJson Replayed(TJson result) {
    result["replayed"] = true;
    return result;
  }
  std::string JournalText() const { return ReadFile(tree() + "Journal/operations.journal"); }

  // The service executable on this test's tree and port, instead of the
  // in-process service; then a new connection and session.
  void RunTheExecutable() {
    client_.reset();
    StopService();
    const std::string exe = tree() + "SvcLumoraSiTef";
    if (!std::filesystem::exists(exe)) std::filesystem::copy_file(LUMORA_SERVICE_EXE, exe);
    child_.emplace(TChildProcess::Spawn({exe}));
    ASSERT_TRUE(Eventually([&] {
      WssClient probe;
      return probe.Connect(port(), "", 2000);
    }));
    client_ = Connect();
    uuid_ = StartSession(*client_, claims_);
    ASSERT_FALSE(uuid_.empty());
  }
  void KillTheExecutable() {
    ASSERT_TRUE(child_);
    ASSERT_TRUE(child_->Kill());
    ASSERT_EQ(child_->Wait(5000), TChildProcess::TWaitResult::Exited);
    EXPECT_EQ(child_->ExitCode(), 128 + SIGKILL);
    child_.reset();
  }
  std::optional<TChildProcess> child_;
};

}  // namespace lumora::test::payment
