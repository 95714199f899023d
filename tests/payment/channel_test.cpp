// The operation's reads of its connection: the wait for a prompt's answer
// and ReadPendingMessage. (The operation slot is in
// tests/dispatch/channel_test.cpp.)
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "payment_fixture.h"
#include "wire/json_writer.h"
#include "platform/clock.h"

namespace lumora {
namespace {

// The answer a client sends to a menu prompt; the spaces around "2" are kept, so the tests show
// that the answer comes back as sent and not trimmed.
const std::string kMenuAnswer = R"({"route":"/transaction","type":"menu","response":" 2 "})";
// The same answer as GetClientResponse returns it, written out again from the parsed object with
// the route's slash escaped as "\/"; tests that compare strings must use this form and not
// kMenuAnswer.
const std::string kMenuAnswerWritten = R"({"route":"\/transaction","type":"menu","response":" 2 "})";
// A cancel request on the cancel route, used both as a pushed message and as a kept message.
const std::string kCancel = R"({"route":"/transaction/cancel","type":"cancellation"})";

// Each test starts with the fixture's own channel bound, so the tests that push to channel_ feed
// the operation's reads; a test can bind a fresh channel in its place.
class ChannelTest : public test::PaymentFixture {
 protected:
  ChannelTest() { Bind(); }
};

// Only the prompt's answer ends its wait: what is not an answer is answered
// as from another connection, refused with the field error, or dropped, and
// the prompt keeps waiting (here for the valid answer pushed last).
TEST_F(ChannelTest, OnlyTheAnswerEndsTheWait) {
  using P = TTefOperation::TPrompt;
  using K = TTefOperation::TAnswer::TKind;
  // The reply the router sends for a message it is handed, which is what a case with routed set
  // expects in Sent().
  const std::string kRouted = kRoutedReply;
  const std::string kQuestionAnswer = R"({"route":"/transaction","type":"question","response":"Sim"})";
  const std::string kFieldAnswer = R"({"route":"/transaction","type":"collect","typed":true,"response":"12"})";
  // For each case the messages in incoming are pushed, then the prompt's valid answer; kind is
  // what GetClientAnswer must return, and sent is everything written back to the client before it
  // returns.
  struct Case {
    const char* what;
    P prompt;
    std::vector<std::string> incoming;  // the valid answer of the prompt comes after these
    K kind;
    std::vector<std::string> sent;
    bool routed = false;  // handed to the router as from another connection
  } cases[] = {
      {"the answer", P::Menu, {}, K::Answer, {}},
      {"empty messages are skipped", P::Menu, {"", ""}, K::Answer, {}},
      {"a cancel request", P::Menu, {kCancel}, K::Cancel, {}},
      {"a cancellation on the transaction route", P::Field, {R"({"route":"/transaction","type":"cancellation"})"},
       K::Cancel, {}},
      {"another route gets what another connection gets",
       P::Menu, {R"({"route":"/pinpad/status","type":"status","session_uuid":"S1"})"}, K::Answer, {kRouted}, true},
      {"an unknown route too", P::Question, {R"({"route":"/unknown","type":"x","session_uuid":"S1"})"}, K::Answer,
       {kRouted}, true},
      {"no route goes to the router, which refuses it",
       P::Menu, {R"({"type":"menu","response":"1"})"}, K::Answer, {kRouted}, true},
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
  // Each case binds a fresh channel so Sent() holds only that case's writes; Routed() is shared
  // across cases, so it is counted as a difference from routed_before.
  for (const auto& c : cases) {
    test::TFakeChannel channel;
    Bind(&channel);
    const size_t routed_before = Routed().size();
    for (const auto& m : c.incoming) channel.Push(m);
    // Menu takes kMenuAnswer, Field takes kFieldAnswer, and any other prompt takes
    // kQuestionAnswer; a case stuck waiting would block here, so every case must end with an
    // answer that ends its wait.
    const std::string answer = c.prompt == P::Menu ? kMenuAnswer : c.prompt == P::Field ? kFieldAnswer : kQuestionAnswer;
    channel.Push(answer);
    TTefOperation::TAnswer got = Op().GetClientAnswer(c.prompt);
    EXPECT_EQ(got.kind, c.kind) << c.what;
    if (c.kind == K::Answer) {
      // Compared as parsed objects, so the answer's written escaping does not matter here.
      EXPECT_EQ(got.json, *ParseJsonObject(answer)) << c.what;
    }
    EXPECT_EQ(channel.Sent(), c.sent) << c.what;
    EXPECT_EQ(Routed().size() - routed_before, c.routed ? 1u : 0u) << c.what;
    // A Cancel kind is reported only through the answer: the wait itself marks nothing as
    // cancelled.
    EXPECT_FALSE(State().Cancelado()) << c.what;
  }
  // The client's text never reaches the log.
  EXPECT_EQ(LogText().find("hello"), std::string::npos);
  // Dropped messages still leave a log line, which uses "descartada" in place of the client's
  // text.
  EXPECT_NE(LogText().find("descartada"), std::string::npos);
}

TEST_F(ChannelTest, DeadlineEndsTheWaitAsCancelled) {
  ManualClock clock(EncodeDateTime({2025, 11, 26, 10, 0, 0, 0}));
  ScopedClock scoped(&clock);
  State().SetProcessando(true);
  // GetClientResponse blocks, so it runs on another thread while this one moves the manual clock.
  auto result = std::async(std::launch::async, [this] { return Op().GetClientResponse(TTefOperation::TPrompt::Menu); });
  // The clock must not move before the first read; otherwise the wait would measure its deadline
  // from an already advanced time.
  ASSERT_TRUE(channel_.WaitReads(1));
  clock.AdvanceMs(TTefOperation::kClientResponseTimeoutMs - 1);
  // Three reads in all, one short of the deadline, show that the wait is still polling and has not
  // given up early.
  ASSERT_TRUE(channel_.WaitReads(3));  // still waiting just before the deadline
  // This millisecond reaches kClientResponseTimeoutMs exactly: the response is empty, the state is
  // cancelled and processing is cleared.
  clock.AdvanceMs(1);
  EXPECT_EQ(result.get(), "");
  EXPECT_TRUE(State().Cancelado());
  EXPECT_FALSE(State().Processando());
  EXPECT_NE(LogText().find("GetClientResponse: timeout aguardando resposta do cliente."), std::string::npos);
  // The result will say why: the time-out, whatever the library ends with.
  State().SetLibraryEnd({kReasonOperator, -6, "Operação cancelada pelo usuário"});
  EXPECT_EQ(JsonWrite(ReasonJson(Op().FailureReason())),
            R"({"category":"timeout","code":-6,"text":"Opera\u00E7\u00E3o cancelada pelo usu\u00E1rio"})");
  // Each read waits for between 1 and 250 ms, so no single read can carry the wait more than 250
  // ms past its deadline.
  for (int t : channel_.Timeouts()) {  // no read waits past the deadline
    EXPECT_GT(t, 0);
    EXPECT_LE(t, 250);
  }
}

// An answer that arrives one millisecond before the deadline is returned, and nothing is marked
// cancelled.
TEST_F(ChannelTest, AnswerJustBeforeTheDeadlineCounts) {
  ManualClock clock(EncodeDateTime({2025, 11, 26, 10, 0, 0, 0}));
  ScopedClock scoped(&clock);
  auto result = std::async(std::launch::async, [this] { return Op().GetClientResponse(TTefOperation::TPrompt::Menu); });
  ASSERT_TRUE(channel_.WaitReads(1));
  clock.AdvanceMs(TTefOperation::kClientResponseTimeoutMs - 1);
  channel_.Push(kMenuAnswer);
  EXPECT_EQ(result.get(), kMenuAnswerWritten);
  EXPECT_FALSE(State().Cancelado());
}

// A closed connection ends the wait without the clock moving, and no time-out is logged.
TEST_F(ChannelTest, ConnectionEndingEndsTheWaitAtOnce) {
  State().SetProcessando(true);
  auto result = std::async(std::launch::async, [this] { return Op().GetClientResponse(TTefOperation::TPrompt::Menu); });
  ASSERT_TRUE(channel_.WaitReads(1));
  channel_.Close();
  EXPECT_EQ(result.get(), "");
  EXPECT_TRUE(State().Cancelado());
  EXPECT_EQ(LogText().find("timeout"), std::string::npos);
}

// A kept message is used as the answer and then cleared; the pushed "other" message is never read,
// which the zero read count shows.
TEST_F(ChannelTest, KeptMessageIsTheAnswerWithoutReading) {
  Op().KeepMessage(kMenuAnswer);
  channel_.Push(R"({"route":"/transaction","type":"menu","response":"other"})");
  EXPECT_EQ(Op().GetClientResponse(TTefOperation::TPrompt::Menu), kMenuAnswerWritten);
  EXPECT_EQ(Op().KeptMessage(), "");
  EXPECT_EQ(channel_.Reads(), 0);
  // A kept cancellation gives a Cancel answer in the same way.
  Op().KeepMessage(kCancel);
  EXPECT_EQ(Op().GetClientAnswer(TTefOperation::TPrompt::Menu).kind, TTefOperation::TAnswer::TKind::Cancel);
}

// A cancellation is taken only while cancelling is allowed. Any other message replaces the kept
// "old" message, and a refused cancellation clears it, leaving the kept message empty.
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
    Bind(&channel);
    // Clears the cancellation left by an earlier case so that each case starts uncancelled.
    State().DropCancel();
    State().SetPodeCancelar(c.can_cancel);
    Op().KeepMessage("old");
    channel.Push(c.message);
    Op().ReadPendingMessage();
    EXPECT_EQ(State().Cancelado(), c.cancelled) << c.message;
    EXPECT_EQ(Op().KeptMessage(), c.kept) << c.message;
    EXPECT_FALSE(Op().ProcessandoMsg()) << c.message;
    EXPECT_FALSE(Op().AguardandoRespCanc()) << c.message;
  }
}

// The hook runs during the read and sees both flags set; once ReadPendingMessage returns, both are
// cleared.
TEST_F(ChannelTest, PendingReadFlagsAreSetWhileReading) {
  bool processing = false, waiting = false;
  channel_.OnRead([&] {
    processing = Op().ProcessandoMsg();
    waiting = Op().AguardandoRespCanc();
  });
  channel_.Push(kMenuAnswer);
  Op().ReadPendingMessage();
  EXPECT_TRUE(processing);
  EXPECT_TRUE(waiting);
  EXPECT_FALSE(Op().ProcessandoMsg());
  EXPECT_FALSE(Op().AguardandoRespCanc());
}

// Once the operation is cancelled nothing is read, so the pushed message stays pending.
TEST_F(ChannelTest, PendingReadSkippedOnceCancelled) {
  State().MarkCancelled();
  channel_.Push(kCancel);
  Op().ReadPendingMessage();
  EXPECT_EQ(channel_.Pending(), 1u);
}

// A pending read on an ended connection cancels the operation, and a zero-wait input check then
// reports nothing waiting.
TEST_F(ChannelTest, PendingReadOnAnEndedConnectionCancels) {
  channel_.Close();
  Op().ReadPendingMessage();
  EXPECT_TRUE(State().Cancelado());
  EXPECT_FALSE(Op().ClientInputWaiting(0));
}

// A zero wait checks the connection without blocking and sees a message as soon as it is pushed.
TEST_F(ChannelTest, InputWaitingSeesAPushedMessage) {
  EXPECT_FALSE(Op().ClientInputWaiting(0));
  channel_.Push(kCancel);
  EXPECT_TRUE(Op().ClientInputWaiting(0));
}

TEST_F(ChannelTest, GetClientResponseWaitsForAPendingRead) {
  // A pending read on another thread holds the answer back until it is done;
  // the answer is then the message it kept, without a read of its own.
  std::promise<void> reading;
  // The promise may be set only once, so the flag limits it to the first read that calls the hook.
  std::atomic<bool> first{true};
  channel_.OnRead([&] {
    if (first.exchange(false)) reading.set_value();
  });
  std::thread reader([&] { Op().ReadPendingMessage(); });
  reading.get_future().wait();
  auto answer = std::async(std::launch::async, [this] { return Op().GetClientResponse(TTefOperation::TPrompt::Menu); });
  // After 50 ms the answer is still not ready while the reader is inside its read, so
  // GetClientResponse is waiting on that read.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // A single read so far shows that the waiting GetClientResponse has not started a read of its
  // own.
  EXPECT_EQ(channel_.Reads(), 1);
  channel_.Push(kMenuAnswer);  // kept for the answer
  reader.join();
  EXPECT_EQ(answer.get(), kMenuAnswerWritten);
  // Still one read: the answer came from the message the pending read kept.
  EXPECT_EQ(channel_.Reads(), 1);
}

}  // namespace
}  // namespace lumora
