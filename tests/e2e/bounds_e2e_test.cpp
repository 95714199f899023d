// Bounds on what clients can make the staged service hold: the connection
// cap, with the front end paying while it is reached.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "e2e/fault_fixture.h"
#include "wire/json_writer.h"

namespace lumora::test {
namespace {

int RawConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class BoundsE2ETest : public FaultTest {
 protected:
  BoundsE2ETest() { ini_extra_ = "max_connections=6\r\n"; }
};

TEST_F(BoundsE2ETest, FrontEndPaysWhileTheConnectionCapIsReached) {
  StartBackOffice();
  std::string uuid;
  std::unique_ptr<WssClient> front_end = ConnectWithSession(uuid);
  ASSERT_FALSE(uuid.empty());
  // Idle connections fill the cap and more knock: those are closed at once.
  std::vector<int> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(RawConnect(port()));
  WssClient refused;
  EXPECT_FALSE(refused.Connect(port(), "", 5000));

  TPaymentDialogue dialogue;
  TPaymentRequest request;
  request.session_uuid = uuid;
  TDialogueOutcome out = dialogue.Run(*front_end, request.ToJson());
  EXPECT_EQ(out.Status(), "approved") << Describe(out);
  for (int fd : idle)
    if (fd >= 0) ::close(fd);
  EXPECT_NE(ServiceLog().find("Conexão recusada: limite de 6 conexões simultâneas atingido (max_connections)."),
            std::string::npos);
}

class SessionCapE2ETest : public E2ETest {
 protected:
  SessionCapE2ETest() { ini_extra_ = "max_sessions=2\r\n"; }
};

TEST_F(SessionCapE2ETest, StartAtTheCapIsRefusedNamingIt) {
  auto client = Connect();
  ASSERT_FALSE(StartSession(*client).empty());
  ASSERT_FALSE(StartSession(*client).empty());
  ASSERT_TRUE(client->SendText(TJsonWriter()
                                   .Add("route", "/session/start")
                                   .Add("type", "session")
                                   .Add("token", SessionToken(SessionClaims{}))
                                   .ToString()));
  EXPECT_EQ(client->ReadText(), TJsonWriter()
                                    .Add("type", "error")
                                    .Add("message", "Limite de sessões atingido (max_sessions = 2).")
                                    .ToString());
  EXPECT_NE(ServiceLog().find("Início de sessão recusado: Limite de sessões atingido (max_sessions = 2)."),
            std::string::npos);
}

}  // namespace
}  // namespace lumora::test
