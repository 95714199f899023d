// The client channel of the data module: the wait for a prompt's answer,
// ReadPendingMessage and the one TEF operation slot.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "dispatch/dm_fixture.h"
#include "wire/json_writer.h"
#include "platform/clock.h"

namespace lumora {
namespace {

const std::string kMenuAnswer = R"({"route":"/transaction","type":"menu","response":" 2 "})";
const std::string kMenuAnswerWritten = R"({"route":"\/transaction","type":"menu","response":" 2 "})";
const std::string kCancel = R"({"route":"/transaction/cancel","type":"cancellation"})";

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

// Only the prompt's answer ends its wait: what is not an answer is answered
// as from another connection, refused with the field error, or dropped, and
// the prompt keeps waiting (here for the valid answer pushed last).
TEST_F(ChannelTest, OnlyTheAnswerEndsTheWait) {
  using P = TTefOperation::TPrompt;
  using K = TTefOperation::TAnswer::TKind;
  const std::string kInvalidSession = R"({"type":"error","message":"Sess\u00E3o inv\u00E1lida."})";
  const std::string kQuestionAnswer = R"({"route":"/transaction","type":"question","response":"Sim"})";
  const std::string kFieldAnswer = R"({"route":"/transaction","type":"collect","typed":true,"response":"12"})";
  struct Case {
    const char* what;
    P prompt;
    std::vector<std::string> incoming;  // the valid answer of the prompt comes after these
    K kind;
    std::vector<std::string> sent;
  } cases[] = {
      {"the answer", P::Menu, {}, K::Answer, {}},
      {"empty messages are skipped", P::Menu, {"", ""}, K::Answer, {}},
      {"a cancel request", P::Menu, {kCancel}, K::Cancel, {}},
      {"a cancellation on the transaction route", P::Field, {R"({"route":"/transaction","type":"cancellation"})"},
       K::Cancel, {}},
      {"another route gets what another connection gets",
       P::Menu, {R"({"route":"/pinpad/status","type":"status","session_uuid":"S1"})"}, K::Answer, {kInvalidSession}},
      {"an unknown route too", P::Question, {R"({"route":"/unknown","type":"x","session_uuid":"S1"})"}, K::Answer,
       {kInvalidSession}},
      {"no route is the router's field error",
       P::Menu, {R"({"type":"menu","response":"1"})"}, K::Answer,
       {R"({"type":"error","message":"Campo route nao encontrado."})"}},
      {"not JSON is dropped", P::Menu, {"hello"}, K::Answer, {}},
      {"a JSON array is dropped", P::Menu, {"[1]"}, K::Answer, {}},
      {"no type is dropped", P::Field, {R"({"route":"/transaction"})"}, K::Answer, {}},
      {"another prompt's answer is dropped", P::Menu,
       {kFieldAnswer, R"({"route":"/transaction","type":"confirmation"})"}, K::Answer, {}},
      {"a menu answer without response", P::Menu, {R"({"route":"/transaction","type":"menu"})"}, K::Answer,
       {R"({"type":"error","message":"Campo response nao encontrado."})"}},
      {"a menu given up without back_menu", P::Menu, {R"({"route":"/transaction","type":"menu","response":" "})"},
       K::Answer, {R"({"type":"error","message":"Campo back_menu nao encontrado."})"}},
      {"a field typed without response", P::Field, {R"({"route":"/transaction","type":"collect","typed":true})"},
       K::Answer, {R"({"type":"error","message":"Campo response nao encontrado."})"}},
      {"a field not typed without back_menu", P::Field,
       {R"({"route":"/transaction","type":"collect","typed":false})"}, K::Answer,
       {R"({"type":"error","message":"Campo back_menu nao encontrado."})"}},
      {"a question without response", P::Question, {R"({"route":"/transaction","type":"question"})"}, K::Answer,
       {R"({"type":"error","message":"Campo response nao encontrado."})"}},
  };
  for (const auto& c : cases) {
    test::TFakeChannel channel;
    TTefOperationSlot slot(Dm(), &channel);
    for (const auto& m : c.incoming) channel.Push(m);
    const std::string answer = c.prompt == P::Menu ? kMenuAnswer : c.prompt == P::Field ? kFieldAnswer : kQuestionAnswer;
    channel.Push(answer);
    TTefOperation::TAnswer got = Dm().Operation().GetClientAnswer(c.prompt);
    EXPECT_EQ(got.kind, c.kind) << c.what;
    if (c.kind == K::Answer) {
      EXPECT_EQ(got.json, *ParseJsonObject(answer)) << c.what;
    }
    EXPECT_EQ(channel.Sent(), c.sent) << c.what;
    EXPECT_FALSE(Dm().Operation().State().Cancelado()) << c.what;
  }
  EXPECT_EQ(Dm().pinpad_calls, 0);
  EXPECT_TRUE(Dm().cancel_requests.empty());
  // The client's text never reaches the log.
  EXPECT_EQ(LogText().find("hello"), std::string::npos);
  EXPECT_NE(LogText().find("descartada"), std::string::npos);
}

TEST_F(ChannelTest, DeadlineEndsTheWaitAsCancelled) {
  ClaimOperationSlot();
  ManualClock clock(EncodeDateTime({2025, 11, 26, 10, 0, 0, 0}));
  ScopedClock scoped(&clock);
  Dm().Operation().State().SetProcessando(true);
  auto result = std::async(std::launch::async, [this] { return Dm().Operation().GetClientResponse(TTefOperation::TPrompt::Menu); });
  ASSERT_TRUE(channel_.WaitReads(1));
  clock.AdvanceMs(TTefOperation::kClientResponseTimeoutMs - 1);
  ASSERT_TRUE(channel_.WaitReads(3));  // still waiting just before the deadline
  clock.AdvanceMs(1);
  EXPECT_EQ(result.get(), "");
  EXPECT_TRUE(Dm().Operation().State().Cancelado());
  EXPECT_FALSE(Dm().Operation().State().Processando());
  EXPECT_NE(LogText().find("GetClientResponse: timeout aguardando resposta do cliente."), std::string::npos);
  // The result will say why: the time-out, whatever the library ends with.
  Dm().Operation().State().SetLibraryEnd({kReasonOperator, -6, "Operação cancelada pelo usuário"});
  EXPECT_EQ(JsonWrite(Dm().Operation().FailureReason()),
            R"({"category":"timeout","code":-6,"text":"Opera\u00E7\u00E3o cancelada pelo usu\u00E1rio"})");
  for (int t : channel_.Timeouts()) {  // no read waits past the deadline
    EXPECT_GT(t, 0);
    EXPECT_LE(t, 250);
  }
}

TEST_F(ChannelTest, AnswerJustBeforeTheDeadlineCounts) {
  ClaimOperationSlot();
  ManualClock clock(EncodeDateTime({2025, 11, 26, 10, 0, 0, 0}));
  ScopedClock scoped(&clock);
  auto result = std::async(std::launch::async, [this] { return Dm().Operation().GetClientResponse(TTefOperation::TPrompt::Menu); });
  ASSERT_TRUE(channel_.WaitReads(1));
  clock.AdvanceMs(TTefOperation::kClientResponseTimeoutMs - 1);
  channel_.Push(kMenuAnswer);
  EXPECT_EQ(result.get(), kMenuAnswerWritten);
  EXPECT_FALSE(Dm().Operation().State().Cancelado());
}

TEST_F(ChannelTest, ConnectionEndingEndsTheWaitAtOnce) {
  ClaimOperationSlot();
  Dm().Operation().State().SetProcessando(true);
  auto result = std::async(std::launch::async, [this] { return Dm().Operation().GetClientResponse(TTefOperation::TPrompt::Menu); });
  ASSERT_TRUE(channel_.WaitReads(1));
  channel_.Close();
  EXPECT_EQ(result.get(), "");
  EXPECT_TRUE(Dm().Operation().State().Cancelado());
  EXPECT_EQ(LogText().find("timeout"), std::string::npos);
}

TEST_F(ChannelTest, KeptMessageIsTheAnswerWithoutReading) {
  ClaimOperationSlot();
  Dm().Operation().KeepMessage(kMenuAnswer);
  channel_.Push(R"({"route":"/transaction","type":"menu","response":"other"})");
  EXPECT_EQ(Dm().Operation().GetClientResponse(TTefOperation::TPrompt::Menu), kMenuAnswerWritten);
  EXPECT_EQ(Dm().Operation().KeptMessage(), "");
  EXPECT_EQ(channel_.Reads(), 0);
  Dm().Operation().KeepMessage(kCancel);
  EXPECT_EQ(Dm().Operation().GetClientAnswer(TTefOperation::TPrompt::Menu).kind, TTefOperation::TAnswer::TKind::Cancel);
}

TEST_F(ChannelTest, PendingCancellationDependsOnPermission) {
  struct Case {
    bool can_cancel;
    std::string message;
    bool cancelled;
    std::string kept;
  } cases[] = {
      {true, R"({"route":"/transaction/cancel","type":"cancellation"})", true, ""},
      {true, R"({"route":"/transaction","type":"cancellation"})", true, ""},
      {false, R"({"route":"/transaction/cancel","type":"cancellation"})", false, ""},
      {true, kMenuAnswer, false, kMenuAnswer},
      {false, R"({"type":"collect","typed":"123"})", false, R"({"type":"collect","typed":"123"})"},
  };
  for (const auto& c : cases) {
    test::TFakeChannel channel;
    TTefOperationSlot slot(Dm(), &channel);
    Dm().Operation().State().DropCancel();
    Dm().Operation().State().SetPodeCancelar(c.can_cancel);
    Dm().Operation().KeepMessage("old");
    channel.Push(c.message);
    Dm().Operation().ReadPendingMessage();
    EXPECT_EQ(Dm().Operation().State().Cancelado(), c.cancelled) << c.message;
    EXPECT_EQ(Dm().Operation().KeptMessage(), c.kept) << c.message;
    EXPECT_FALSE(Dm().Operation().ProcessandoMsg()) << c.message;
    EXPECT_FALSE(Dm().Operation().AguardandoRespCanc()) << c.message;
  }
}

TEST_F(ChannelTest, PendingReadFlagsAreSetWhileReading) {
  ClaimOperationSlot();
  bool processing = false, waiting = false;
  channel_.OnRead([&] {
    processing = Dm().Operation().ProcessandoMsg();
    waiting = Dm().Operation().AguardandoRespCanc();
  });
  channel_.Push(kMenuAnswer);
  Dm().Operation().ReadPendingMessage();
  EXPECT_TRUE(processing);
  EXPECT_TRUE(waiting);
  EXPECT_FALSE(Dm().Operation().ProcessandoMsg());
  EXPECT_FALSE(Dm().Operation().AguardandoRespCanc());
}

TEST_F(ChannelTest, PendingReadSkippedOnceCancelled) {
  ClaimOperationSlot();
  Dm().Operation().State().MarkCancelled();
  channel_.Push(kCancel);
  Dm().Operation().ReadPendingMessage();
  EXPECT_EQ(channel_.Pending(), 1u);
}

TEST_F(ChannelTest, PendingReadOnAnEndedConnectionCancels) {
  ClaimOperationSlot();
  channel_.Close();
  Dm().Operation().ReadPendingMessage();
  EXPECT_TRUE(Dm().Operation().State().Cancelado());
  EXPECT_FALSE(Dm().Operation().ClientInputWaiting(0));
}

TEST_F(ChannelTest, InputWaitingSeesAPushedMessage) {
  ClaimOperationSlot();
  EXPECT_FALSE(Dm().Operation().ClientInputWaiting(0));
  channel_.Push(kCancel);
  EXPECT_TRUE(Dm().Operation().ClientInputWaiting(0));
}

TEST_F(ChannelTest, GetClientResponseWaitsForAPendingRead) {
  // A pending read on another thread holds the answer back until it is done;
  // the answer is then the message it kept, without a read of its own.
  ClaimOperationSlot();
  std::promise<void> reading;
  std::atomic<bool> first{true};
  channel_.OnRead([&] {
    if (first.exchange(false)) reading.set_value();
  });
  std::thread reader([&] { Dm().Operation().ReadPendingMessage(); });
  reading.get_future().wait();
  auto answer = std::async(std::launch::async, [this] { return Dm().Operation().GetClientResponse(TTefOperation::TPrompt::Menu); });
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(channel_.Reads(), 1);
  channel_.Push(kMenuAnswer);  // kept for the answer
  reader.join();
  EXPECT_EQ(answer.get(), kMenuAnswerWritten);
  EXPECT_EQ(channel_.Reads(), 1);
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
