// The data module's side of the client channel: the one TEF operation slot,
// what claiming it binds the operation to (the router for a request of
// another route read during a prompt), the end of a connection and the
// clean-up after a disconnect.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "dm_fixture.h"

namespace lumora {
namespace {

// The data module with the cancellation and PIN pad handlers replaced by
// recorders, and the disconnect clean-up recorded.
class TChannelDm : public TDmSitef {
 public:
  using TDmSitef::TDmSitef;
  void CancelTransactionInProgress(const TJson& content) override { cancel_requests.push_back(content); }
  void CheckPinpad(const TClientRequest&) override { ++pinpad_calls; }
  void CancelPendingAfterDisconnect(TClientChannel* channel) override {
    closed.push_back(channel);
    TDmSitef::CancelPendingAfterDisconnect(channel);
  }

  std::vector<TJson> cancel_requests;
  int pinpad_calls = 0;
  std::vector<TClientChannel*> closed;
};

class ChannelTest : public test::DmSitefTestOf<TChannelDm> {};

// Claiming the slot binds the operation to the router: a request of another
// route read during a prompt gets what it would get from another
// connection (here the session check's refusal, the handler never called),
// and the prompt goes on to its answer.
TEST_F(ChannelTest, ARequestOfAnotherRouteDuringAPromptIsRoutedAsFromAnotherConnection) {
  const std::string answer = R"({"route":"/transaction","type":"menu","response":"1"})";
  ClaimOperationSlot();
  channel_.Push(R"({"route":"/pinpad/status","type":"status","session_uuid":"S1"})");
  channel_.Push(R"({"route":"/transaction/cancel","type":"cancellation","session_uuid":"S1","x":1})");
  channel_.Push(answer);
  TTefOperation::TAnswer got = Dm().Operation().GetClientAnswer(TTefOperation::TPrompt::Menu);
  EXPECT_EQ(got.kind, TTefOperation::TAnswer::TKind::Cancel) << "a cancellation is the prompt's own";
  got = Dm().Operation().GetClientAnswer(TTefOperation::TPrompt::Menu);
  EXPECT_EQ(got.kind, TTefOperation::TAnswer::TKind::Answer);
  EXPECT_EQ(channel_.Sent(), std::vector<std::string>{R"({"type":"error","message":"Sess\u00E3o inv\u00E1lida."})"});
  EXPECT_EQ(Dm().pinpad_calls, 0);
  EXPECT_TRUE(Dm().cancel_requests.empty());
  ReleaseOperationSlot();
  EXPECT_EQ(Dm().Operation().Binding().channel, nullptr) << "released: unbound";
  EXPECT_FALSE(Dm().Operation().Binding().route_elsewhere);
}

TEST_F(ChannelTest, OneTefOperationAtATime) {
  ASSERT_TRUE(Dm().BeginTefOperation(&channel_));
  EXPECT_TRUE(Dm().Operation().State().Processando());
  test::TFakeChannel other;
  auto second = std::async(std::launch::async, [&] { return Dm().BeginTefOperation(&other); });
  EXPECT_FALSE(second.get());
  // A time-out clears fProcessando, but the operation's handler still runs.
  Dm().Operation().State().SetProcessando(false);
  EXPECT_FALSE(Dm().BeginTefOperation(&channel_));
  EXPECT_TRUE(Dm().TefOperationRunning());
  Dm().EndTefOperation(&channel_);
  EXPECT_FALSE(Dm().Operation().State().Processando());
  EXPECT_TRUE(Dm().BeginTefOperation(&channel_));
  Dm().EndTefOperation(&channel_);
}

TEST_F(ChannelTest, OnlyTheOwnersEndCancelsTheOperation) {
  test::TFakeChannel other;
  ASSERT_TRUE(Dm().BeginTefOperation(&channel_));
  Dm().ClientDisconnected(&other);
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
  Dm().ClientChannelEnded(&channel_);
  EXPECT_TRUE(Dm().Operation().State().Cancelado());
  Dm().EndTefOperation(&channel_);
  Dm().Operation().State().DropCancel();
  Dm().ClientChannelEnded(&channel_);  // no operation: nothing to cancel
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
  EXPECT_EQ(Dm().closed, std::vector<TClientChannel*>{&other});
}

// The clean-up after a disconnect touches the component only while no
// operation runs: during another connection's operation the component and its
// pending list belong to that operation.
TEST_F(ChannelTest, DisconnectCleansUpOnlyWhileNoOperationRuns) {
  StartAgain();
  test::TFakeChannel other;
  int cleanups = 0;
  Dm().KaCliSiTef.OnDepoisCancelarTransacoes = [&](TKaCliSiTefRespostasPendentes&) { ++cleanups; };
  Dm().KaCliSiTef.SetModoServico(false);
  // Before the interrupted operations are settled, nothing is cleaned up.
  Dm().ClientDisconnected(&other);
  EXPECT_EQ(cleanups, 0);
  Dm().SettleInterruptedOperations();

  ASSERT_TRUE(Dm().BeginTefOperation(&channel_));
  Dm().ClientDisconnected(&other);
  EXPECT_EQ(cleanups, 0);
  Dm().EndTefOperation(&channel_);

  Dm().ClientDisconnected(&other);
  EXPECT_EQ(cleanups, 1);
  EXPECT_TRUE(Dm().BeginTefOperation(&channel_)) << "the clean-up kept the slot";
  Dm().EndTefOperation(&channel_);
}

// An operation requested while the idle work runs waits for it and then
// starts; it is not refused as if an operation were running.
TEST_F(ChannelTest, OperationWaitsForIdleWorkInsteadOfBeingRefused) {
  std::promise<void> work_started, release_work;
  std::shared_future<void> released = release_work.get_future().share();
  std::thread idle([&] {
    EXPECT_TRUE(Dm().WithTefIdle([&] {
      work_started.set_value();
      released.wait();
    }));
  });
  work_started.get_future().wait();
  EXPECT_FALSE(Dm().WithTefIdle([] { ADD_FAILURE() << "idle work ran twice at once"; }));

  std::future<bool> begun = std::async(std::launch::async, [&] { return Dm().BeginTefOperation(&channel_); });
  EXPECT_EQ(begun.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the operation began while the idle work ran";
  release_work.set_value();
  idle.join();
  ASSERT_TRUE(begun.get());
  EXPECT_FALSE(Dm().WithTefIdle([] { ADD_FAILURE() << "idle work ran during an operation"; }));
  Dm().EndTefOperation(&channel_);
}

}  // namespace
}  // namespace lumora
