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

using ChannelTest = test::DmSitefTest;

// Claiming the slot binds the operation to the router: a request of another
// route read during a prompt gets what it would get from another
// connection (here the session check's refusal, and nothing else: the
// handler never ran), and the prompt goes on to its answer.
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
  ReleaseOperationSlot();
  EXPECT_EQ(Dm().Operation().Binding().channel, nullptr) << "released: unbound";
  EXPECT_FALSE(Dm().Operation().Binding().route_elsewhere);
}

TEST_F(ChannelTest, OneTefOperationAtATime) {
  ASSERT_TRUE(Dm().Slot().Begin(&channel_));
  EXPECT_TRUE(Dm().Operation().State().Processando());
  test::TFakeChannel other;
  auto second = std::async(std::launch::async, [&] { return Dm().Slot().Begin(&other); });
  EXPECT_FALSE(second.get());
  // A time-out clears fProcessando, but the operation's handler still runs.
  Dm().Operation().State().SetProcessando(false);
  EXPECT_FALSE(Dm().Slot().Begin(&channel_));
  EXPECT_TRUE(Dm().Slot().Running());
  Dm().Slot().End(&channel_);
  EXPECT_FALSE(Dm().Operation().State().Processando());
  EXPECT_TRUE(Dm().Slot().Begin(&channel_));
  Dm().Slot().End(&channel_);
}

TEST_F(ChannelTest, OnlyTheOwnersEndCancelsTheOperation) {
  test::TFakeChannel other;
  ASSERT_TRUE(Dm().Slot().Begin(&channel_));
  Dm().ClientDisconnected(&other);
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
  Dm().ClientChannelEnded(&channel_);
  EXPECT_TRUE(Dm().Operation().State().Cancelado());
  Dm().Slot().End(&channel_);
  Dm().Operation().State().DropCancel();
  Dm().ClientChannelEnded(&channel_);  // no operation: nothing to cancel
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
}

// The clean-up after a disconnect touches the component only while no
// operation runs: during another connection's operation the component and its
// pending list belong to that operation.
TEST_F(ChannelTest, DisconnectCleansUpOnlyWhileNoOperationRuns) {
  StartAgain();
  test::TFakeChannel other;
  int cleanups = 0;
  Tef().OnDepoisCancelarTransacoes = [&](TKaCliSiTefRespostasPendentes&) { ++cleanups; };
  Tef().SetModoServico(false);
  // Before the interrupted operations are settled, nothing is cleaned up.
  Dm().ClientDisconnected(&other);
  EXPECT_EQ(cleanups, 0);
  Dm().SettleInterruptedOperations();

  ASSERT_TRUE(Dm().Slot().Begin(&channel_));
  Dm().ClientDisconnected(&other);
  EXPECT_EQ(cleanups, 0);
  Dm().Slot().End(&channel_);

  Dm().ClientDisconnected(&other);
  EXPECT_EQ(cleanups, 1);
  EXPECT_TRUE(Dm().Slot().Begin(&channel_)) << "the clean-up kept the slot";
  Dm().Slot().End(&channel_);
}

// An operation requested while the idle work runs waits for it and then
// starts; it is not refused as if an operation were running.
TEST_F(ChannelTest, OperationWaitsForIdleWorkInsteadOfBeingRefused) {
  std::promise<void> work_started, release_work;
  std::shared_future<void> released = release_work.get_future().share();
  std::thread idle([&] {
    EXPECT_TRUE(Dm().Slot().WithTefIdle([&] {
      work_started.set_value();
      released.wait();
    }));
  });
  work_started.get_future().wait();
  EXPECT_FALSE(Dm().Slot().WithTefIdle([] { ADD_FAILURE() << "idle work ran twice at once"; }));

  std::future<bool> begun = std::async(std::launch::async, [&] { return Dm().Slot().Begin(&channel_); });
  EXPECT_EQ(begun.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the operation began while the idle work ran";
  release_work.set_value();
  idle.join();
  ASSERT_TRUE(begun.get());
  EXPECT_FALSE(Dm().Slot().WithTefIdle([] { ADD_FAILURE() << "idle work ran during an operation"; }));
  Dm().Slot().End(&channel_);
}

}  // namespace
}  // namespace lumora
