// The server end to end: the service object starts its listener on a free
// port of the loopback host, and Debian's python3-websockets client (a client
// this project did not write) talks to it over real TLS.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/dm_sitef.h"
#include "dispatch/json_writer.h"
#include "platform/clock.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "service/lumora_service.h"
#include "service/server_thread.h"
#include "service/service_log.h"
#include "support/test_support.h"

namespace lumora {
namespace {

// Port zero, left from the value-initialised address, makes the kernel choose the port, and
// getsockname reads it back. The socket is closed before returning, so the port is free again but
// not reserved.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A python client run as a child process; its output read line by line.
class TPythonClient {
 public:
  TPythonClient(const std::string& scenario, int port, const std::string& ca_file) {
    // The command passes the interpreter, the client script, the scenario, the port and the CA
    // file. 2>&1 merges the client's errors into the lines the tests compare.
    std::string cmd = std::string(LUMORA_PYTHON) + " " + LUMORA_WS_CLIENT + " " + scenario + " " +
                      std::to_string(port) + " " + ca_file + " 2>&1";
    pipe_ = ::popen(cmd.c_str(), "r");
  }
  ~TPythonClient() { Finish(); }
  // The next line, without its line feed; empty at the end of the output.
  std::string Line() {
    char buf[65536];
    // A line longer than the buffer comes back in pieces. An empty output line reads the same as
    // the end of output, so Rest stops there.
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
  // The remaining output is drained before pclose so the child never blocks on a full pipe. A
  // second call returns the stored wait status, where 0 means a normal exit with status 0.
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

class ServerE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The certificates are copied into a Certificado folder inside the temporary folder. That
    // folder is then given to SetExeDirForTesting, before the service object is built.
    fs::create_directories(dir_.path() + "Certificado");
    for (const char* f : {"server_cert.pem", "server_key.pem", "ca_cert.pem"})
      fs::copy_file(test::StageDir() + "Certificado/" + f, dir_.path() + "Certificado/" + f);
    SetExeDirForTesting(dir_.path());
    service_ = std::make_unique<TLumoraSiTefService>();
    // DmSitef is expected to be set once the service object exists; the hooks below are installed
    // on it.
    ASSERT_NE(DmSitef, nullptr);
    InstallPromptRoute();
    // The free port may be taken by someone else before the server binds it.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      // Each attempt writes a fresh port to the service's ini file before StartServer. If the
      // server does not become active within 10 s, it is stopped and the next attempt tries
      // another port, up to five in all.
      TIniFile(dir_.path() + "SvcLumoraSiTef.ini").WriteInteger("sitef", "server_port", FreePort());
      service_->StartServer();
      ASSERT_NE(service_->ServerThread(), nullptr);
      if (service_->ServerThread()->WaitActive(10000)) port_ = service_->ServerThread()->Port();
      else service_->StopServer();
    }
    ASSERT_NE(port_, 0);
  }

  void TearDown() override {
    // The service is destroyed first, so its server and connections are gone before the executable
    // folder is reset and dir_ is removed.
    service_.reset();
    SetExeDirForTesting("");
  }

  std::string CaFile() const { return dir_.path() + "Certificado/ca_cert.pem"; }

  // All output is read before the exit status is checked. The scenario name is added to a failure
  // message so the failing run can be identified.
  std::vector<std::string> Run(const std::string& scenario) {
    TPythonClient client(scenario, port_, CaFile());
    std::vector<std::string> lines = client.Rest();
    EXPECT_EQ(client.Finish(), 0) << scenario;
    return lines;
  }

  // Lets every request through the session check.
  void AcceptEverySession() { accept_sessions_ = true; }

  int Disconnects() {
    std::lock_guard<std::mutex> lock(mu_);
    return disconnects_;
  }

  // "/transaction" behaves like a TEF operation with one prompt: it claims
  // the operation, sends a menu, waits for the answer and reports what it got.
  // The hooks are installed before the server starts; tests steer them
  // through the fixture's fields.
  void InstallPromptRoute() {
    // The previous validator is kept, so with accept_sessions_ false the original session check
    // still decides.
    TDmSitef::TValidateSession no_sessions = DmSitef->OnValidateSession;
    DmSitef->OnValidateSession = [this, no_sessions](const std::string& content, TSession*& s) {
      // The session is always left null, whichever path decides.
      s = nullptr;
      return accept_sessions_ ? true : no_sessions(content, s);
    };
    // Each closed client connection increments the count and wakes WaitFor. The plain-TCP test
    // relies on this hook not running for a connection that never became a WebSocket.
    DmSitef->OnConnectionClosed = [this](TClientChannel*) {
      std::lock_guard<std::mutex> lock(mu_);
      ++disconnects_;
      cv_.notify_all();
    };
    DmSitef->SetRouteHandler("/transaction", [this](TDmSitef& dm, const std::string&, TSession*) {
      // BeginTefOperation fails while another connection holds the operation slot. In the
      // two-client test, this is how B receives "ocupado".
      if (!dm.BeginTefOperation()) {
        dm.SendClientMessage(TDmSitef::FormatErrorMessage("ocupado"));
        return;
      }
      // The flag is cleared before the prompt, so its value after GetClientResponse belongs to
      // this prompt alone.
      dm.fCancelado = false;
      dm.SendClientMessage(
          "{\"type\":\"menu\",\"title\":\"Escolha\",\"options\":[\"A\",\"B\"],\"can_cancel\":false,\"back_menu\":false}");
      // This blocks until the client answers. In the mid-request disconnect test it returns ""
      // with fCancelado set.
      std::string answer = dm.GetClientResponse();
      bool cancelled = dm.fCancelado;
      dm.SendClientMessage(TJsonWriter().Add("type", "result").Add("answer", answer).ToString());
      // The slot is released before the results are recorded, so a test that has seen the answer
      // can expect TefOperationRunning to be false.
      dm.EndTefOperation();
      std::lock_guard<std::mutex> lock(mu_);
      answers_.push_back(answer);
      cancelled_.push_back(cancelled);
      cv_.notify_all();
    });
  }

  // Waits for a condition that the server's threads make true.
  template <class Pred>
  bool WaitFor(Pred pred) {
    // The predicate runs with mu_ held, so it may read answers_, cancelled_ and disconnects_
    // directly. The 20 s bound only stops a failing test from hanging.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), pred);
  }

  bool WaitNoConnections() {
    // The count is checked every 10 ms, at most 2000 times, which is about 20 s.
    for (int i = 0; i < 2000 && service_->ServerThread()->ConnectionCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return service_->ServerThread()->ConnectionCount() == 0;
  }

  test::TempDir dir_;
  std::unique_ptr<TLumoraSiTefService> service_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> answers_;
  std::vector<bool> cancelled_;
  int disconnects_ = 0;
  // The flag is atomic because the session hook reads it on server threads while the test thread
  // sets it.
  std::atomic<bool> accept_sessions_{false};
};

TEST_F(ServerE2ETest, HandshakeAndRequestsAnswered) {
  // Each of the two requests lacks a different field and gets its own error. Close code 1005 is
  // how the client reports a close frame that carried no status code.
  EXPECT_EQ(Run("error_reply"), (std::vector<std::string>{
                                    "origin: *",
                                    "{\"type\":\"error\",\"message\":\"Campo route nao encontrado.\"}",
                                    "{\"type\":\"error\",\"message\":\"Campo session_uuid nao encontrado.\"}",
                                    "close code: 1005",
                                }));
  EXPECT_TRUE(WaitFor([this] { return disconnects_ == 1; }));
  // The disconnect must also appear in the service log file for the current day, as a line ending
  // "] Disconectado".
  std::string log = test::ReadFile(ServiceLog(dir_.path(), "LumoraSiTefService").FilePathFor(Clock::Get().Now()));
  EXPECT_NE(log.find("] Disconectado\r\n"), std::string::npos) << log;
}

TEST_F(ServerE2ETest, PlainTcpClientIsDroppedWithoutDisconnectHandler) {
  // A client that never starts TLS is dropped with no WebSocket reply, and OnConnectionClosed is
  // never called for it.
  EXPECT_EQ(Run("plain_tcp"), (std::vector<std::string>{"dropped", "no websocket reply"}));
  EXPECT_TRUE(WaitNoConnections());
  EXPECT_EQ(Disconnects(), 0);
  // The server still serves.
  EXPECT_EQ(Run("error_reply")[1], "{\"type\":\"error\",\"message\":\"Campo route nao encontrado.\"}");
}

TEST_F(ServerE2ETest, TwoClientsAtOnceEachGetTheirOwnReplies) {
  AcceptEverySession();
  const std::string menu =
      "{\"type\":\"menu\",\"title\":\"Escolha\",\"options\":[\"A\",\"B\"],\"can_cancel\":false,\"back_menu\":false}";
  // A holds the operation slot while its menu waits for an answer. B first gets the route error
  // and then "ocupado". A's answer is the raw JSON it sent back, route "\/transaction" with
  // response "1", embedded as an escaped string.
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
  AcceptEverySession();
  EXPECT_EQ(Run("disconnect_mid_request"),
            (std::vector<std::string>{
                "{\"type\":\"menu\",\"title\":\"Escolha\",\"options\":[\"A\",\"B\"],\"can_cancel\":false,\"back_menu\":false}",
                "aborted",
            }));
  // The route records its result only after GetClientResponse returns. Waiting for both the answer
  // and the disconnect keeps the checks below free of races.
  ASSERT_TRUE(WaitFor([this] { return answers_.size() == 1 && disconnects_ == 1; }));
  EXPECT_EQ(answers_[0], "");
  EXPECT_TRUE(cancelled_[0]);
  EXPECT_FALSE(DmSitef->TefOperationRunning());
  EXPECT_TRUE(WaitNoConnections());
}

TEST_F(ServerE2ETest, ClientStoppingInsideAFrameIsDropped) {
  // The upgrade and the accept key succeed. The client then sends part of a frame and leaves,
  // which must still count as one disconnect and leave no connection behind.
  EXPECT_EQ(Run("half_frame"), (std::vector<std::string>{"HTTP/1.1 101 Switching Protocols", "accept ok", "left"}));
  EXPECT_TRUE(WaitFor([this] { return disconnects_ == 1; }));
  EXPECT_TRUE(WaitNoConnections());
}

TEST_F(ServerE2ETest, StopServerClosesAConnectedClient) {
  // The "hold" client stays connected after its first reply and prints "ready". Only then is the
  // server stopped under it.
  TPythonClient client("hold", port_, CaFile());
  EXPECT_EQ(client.Line(), "{\"type\":\"error\",\"message\":\"Campo route nao encontrado.\"}");
  ASSERT_EQ(client.Line(), "ready");
  service_->StopServer();
  // StopServer clears ServerThread, closes the held connection, so the client reports "closed by
  // server", and runs the disconnect hook exactly once.
  EXPECT_EQ(service_->ServerThread(), nullptr);
  EXPECT_EQ(client.Rest(), std::vector<std::string>{"closed by server"});
  EXPECT_EQ(client.Finish(), 0);
  EXPECT_EQ(Disconnects(), 1);
}

}  // namespace
}  // namespace lumora
