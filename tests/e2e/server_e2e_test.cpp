// The server end to end: a listener on a port the system picks hands its
// connections to the data module, and Debian's python3-websockets client (a
// client this project did not write) talks to it over real TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/dm_fixture.h"
#include "dispatch/dm_sitef.h"
#include "payment/clisitef_port.h"
#include "platform/paths.h"
#include "support/test_support.h"
#include "transport/server_thread.h"
#include "wire/json_writer.h"

namespace lumora {
namespace {

// A python client run as a child process; its output read line by line.
class TPythonClient {
 public:
  TPythonClient(const std::string& scenario, int port, const std::string& ca_file) {
    std::string cmd = std::string(LUMORA_PYTHON) + " " + LUMORA_WS_CLIENT + " " + scenario + " " +
                      std::to_string(port) + " " + ca_file + " 2>&1";
    pipe_ = ::popen(cmd.c_str(), "r");
  }
  ~TPythonClient() { Finish(); }
  // The next line, without its line feed; empty at the end of the output.
  std::string Line() {
    char buf[65536];
    if (!pipe_ || !std::fgets(buf, sizeof buf, pipe_)) return "";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // The rest of the output, then the exit status.
  std::vector<std::string> Rest() {
    std::vector<std::string> lines;
    for (std::string l = Line(); !l.empty(); l = Line()) lines.push_back(l);
    return lines;
  }
  int Finish() {
    if (!pipe_) return status_;
    Rest();
    status_ = ::pclose(pipe_);
    pipe_ = nullptr;
    return status_;
  }

 private:
  FILE* pipe_ = nullptr;
  int status_ = -1;
};

// The data module with a "/transaction" that behaves like a TEF operation
// with one prompt (it claims the operation, sends a menu, waits for the
// answer and reports what it got), taken before the router so that it needs
// no session; every other message is routed. Its TEF port counts the
// clean-ups after a disconnect (CancelPending).
class TPromptDm : public TDmSitef {
 public:
  explicit TPromptDm(TServiceHost& host)
      : TDmSitef(host, [this](TKaCliSiTef& tef, TTefEventSink& sink) -> std::unique_ptr<TTefPort> {
          return std::make_unique<TCountingPort>(tef, sink, *this);
        }) {}

  void HandleClientMessage(const std::string& text, TClientChannel& channel) override {
    std::optional<TJson> json = ParseJsonObject(text);
    if (json && json->contains("route") && (*json)["route"] == "/transaction")
      PromptOperation(&channel);
    else
      TDmSitef::HandleClientMessage(text, channel);
  }

  void PromptOperation(TClientChannel* channel) {
    if (!Slot().Begin(channel)) {
      SendClientMessage(channel, FormatErrorMessage("ocupado"));
      return;
    }
    Operation().State().DropCancel();
    Operation().SendOperationMessage(
        "{\"type\":\"menu\",\"title\":\"Escolha\",\"options\":[\"A\",\"B\"],\"can_cancel\":false,\"back_menu\":false}");
    std::string answer = Operation().GetClientResponse(TTefOperation::TPrompt::Menu);
    bool cancelled = Operation().State().Cancelado();
    Operation().SendOperationMessage(TJsonWriter().Add("type", "result").Add("answer", answer).ToString());
    Slot().End(channel);
    std::lock_guard<std::mutex> lock(mu);
    answers.push_back(answer);
    cancelled_flags.push_back(cancelled);
    cv.notify_all();
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> answers;
  std::vector<bool> cancelled_flags;
  int disconnects = 0;

 private:
  class TCountingPort : public TCliSiTefPort {
   public:
    TCountingPort(TKaCliSiTef& tef, TTefEventSink& sink, TPromptDm& dm) : TCliSiTefPort(tef, sink), dm_(dm) {}
    void CancelPending() override {
      std::lock_guard<std::mutex> lock(dm_.mu);
      ++dm_.disconnects;
      dm_.cv.notify_all();
    }

   private:
    TPromptDm& dm_;
  };
};

class ServerE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(dir_.path() + "Certificado");
    for (const char* f : {"server_cert.pem", "server_key.pem", "ca_cert.pem"})
      fs::copy_file(test::StageDir() + "Certificado/" + f, dir_.path() + "Certificado/" + f);
    SetExeDirForTesting(dir_.path());
    host_ = std::make_unique<test::TTestHost>();
    dm_ = std::make_unique<TPromptDm>(*host_);
    dm_->SettleInterruptedOperations();  // a fresh journal: nothing left to settle
    server_ = std::make_unique<TServerThread>(0, dm_.get(),
                                              [this](const std::string& line) { host_->WriteServiceLog(line); });
    server_->Start();
    ASSERT_TRUE(server_->WaitActive(10000));
    port_ = server_->Port();
  }

  void TearDown() override {
    server_.reset();
    dm_.reset();
    host_.reset();
    SetExeDirForTesting("");
  }

  std::string CaFile() const { return dir_.path() + "Certificado/ca_cert.pem"; }

  std::vector<std::string> Run(const std::string& scenario) {
    TPythonClient client(scenario, port_, CaFile());
    std::vector<std::string> lines = client.Rest();
    EXPECT_EQ(client.Finish(), 0) << scenario;
    return lines;
  }

  int Disconnects() {
    std::lock_guard<std::mutex> lock(dm_->mu);
    return dm_->disconnects;
  }

  // Waits for a condition that the server's threads make true.
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(dm_->mu);
    return dm_->cv.wait_for(lock, std::chrono::seconds(20), pred);
  }

  bool WaitNoConnections() {
    return test::Eventually([&] { return server_->ConnectionCount() == 0; });
  }

  test::TempDir dir_;
  std::unique_ptr<test::TTestHost> host_;
  std::unique_ptr<TPromptDm> dm_;
  std::unique_ptr<TServerThread> server_;
  int port_ = 0;
};

TEST_F(ServerE2ETest, HandshakeAndRequestsAnswered) {
  EXPECT_EQ(Run("error_reply"), (std::vector<std::string>{
                                    "origin: -",  // no CORS headers on the upgrade
                                    "{\"type\":\"error\",\"message\":\"Campo route nao encontrado.\"}",
                                    "{\"type\":\"error\",\"message\":\"Campo session_uuid nao encontrado.\"}",
                                    "close code: 1000",  // the client's own code, echoed
                                }));
  EXPECT_TRUE(WaitFor([this] { return dm_->disconnects == 1; }));
  std::string log = host_->LogText();
  EXPECT_NE(log.find("] Disconectado\r\n"), std::string::npos) << log;
}

TEST_F(ServerE2ETest, PlainTcpClientIsDroppedWithoutDisconnectHandler) {
  EXPECT_EQ(Run("plain_tcp"), (std::vector<std::string>{"dropped", "no websocket reply"}));
  EXPECT_TRUE(WaitNoConnections());
  EXPECT_EQ(Disconnects(), 0);
  // The server still serves.
  EXPECT_EQ(Run("error_reply")[1], "{\"type\":\"error\",\"message\":\"Campo route nao encontrado.\"}");
}

TEST_F(ServerE2ETest, TwoClientsAtOnceEachGetTheirOwnReplies) {
  const std::string menu =
      "{\"type\":\"menu\",\"title\":\"Escolha\",\"options\":[\"A\",\"B\"],\"can_cancel\":false,\"back_menu\":false}";
  EXPECT_EQ(Run("two_clients"),
            (std::vector<std::string>{
                "A: " + menu,
                "B: {\"type\":\"error\",\"message\":\"Campo route nao encontrado.\"}",
                "B: {\"type\":\"error\",\"message\":\"ocupado\"}",
                "A: {\"type\":\"result\",\"answer\":\"{\\\"route\\\":\\\"\\\\\\/transaction\\\",\\\"type\\\":"
                "\\\"menu\\\",\\\"response\\\":\\\"1\\\"}\"}",
            }));
}

TEST_F(ServerE2ETest, ClientDisconnectingMidRequestCancelsItsOperation) {
  EXPECT_EQ(Run("disconnect_mid_request"),
            (std::vector<std::string>{
                "{\"type\":\"menu\",\"title\":\"Escolha\",\"options\":[\"A\",\"B\"],\"can_cancel\":false,\"back_menu\":false}",
                "aborted",
            }));
  ASSERT_TRUE(WaitFor([this] { return dm_->answers.size() == 1 && dm_->disconnects == 1; }));
  EXPECT_EQ(dm_->answers[0], "");
  EXPECT_TRUE(dm_->cancelled_flags[0]);
  EXPECT_FALSE(dm_->Slot().Running());
  EXPECT_TRUE(WaitNoConnections());
}

TEST_F(ServerE2ETest, ClientStoppingInsideAFrameIsDropped) {
  EXPECT_EQ(Run("half_frame"), (std::vector<std::string>{"HTTP/1.1 101 Switching Protocols", "accept ok", "left"}));
  EXPECT_TRUE(WaitFor([this] { return dm_->disconnects == 1; }));
  EXPECT_TRUE(WaitNoConnections());
}

TEST_F(ServerE2ETest, StopServerClosesAConnectedClient) {
  TPythonClient client("hold", port_, CaFile());
  EXPECT_EQ(client.Line(), "{\"type\":\"error\",\"message\":\"Campo route nao encontrado.\"}");
  ASSERT_EQ(client.Line(), "ready");
  server_->Stop();
  EXPECT_EQ(client.Rest(), std::vector<std::string>{"closed by server"});
  EXPECT_EQ(client.Finish(), 0);
  EXPECT_EQ(Disconnects(), 1);
}

}  // namespace
}  // namespace lumora
