// The operation journal's rules on a store in memory: what a reopened
// journal holds, how torn and unreadable lines are skipped, the interrupted
// state, the bound and the compaction.
#include "journal/journal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/strings.h"

namespace lumora {
namespace {

// Keeps the journal's content in memory; can refuse appends, leaving the
// first half of the refused line behind as a full disk may.
class MemoryStore : public TJournalStore {
 public:
  explicit MemoryStore(std::string* content) : content_(content) {}
  bool ReadLines(size_t max_line, const TEachLine& each) override {
    SplitJournalLines(*content_, max_line, each);
    return true;
  }
  bool Append(const std::string& line) override {
    if (refuse_writes) {
      if (tear) *content_ += line.substr(0, line.size() / 2);
      return false;
    }
    *content_ += line;
    return true;
  }
  bool Replace(const std::string& content) override {
    if (refuse_writes) return false;
    ++replaced;
    *content_ = content;
    return true;
  }
  bool refuse_writes = false;
  bool tear = false;
  int replaced = 0;

  bool ReadAt(uint64_t offset, size_t length, std::string& out) override {
    if (offset > content_->size() || length > content_->size() - offset) return false;
    out = content_->substr(offset, length);
    return true;
  }
 private:
  std::string* content_;
};

constexpr int64_t kDay = 86400;
constexpr int64_t kNow = 1800000000;

TJournalEntry Entry(const std::string& id, int64_t started = kNow, const char* state = kJournalApproved) {
  TJournalEntry e;
  e.requestId = id;
  e.state = state;
  e.step = state == std::string(kJournalRunning) ? kStepStarted : kStepConfirmed;
  e.type = "transaction";
  e.operation = 2;
  e.amount = 1000000;
  e.saleId = 7;
  e.companyId = 3;
  e.startedUnix = started;
  e.started = "2027-01-15 08:00:00";
  return e;
}

struct JournalFixture : ::testing::Test {
  std::string content;
  std::vector<std::string> log;
  MemoryStore* store = nullptr;
  std::unique_ptr<TOperationJournal> journal;

  TJournalLimits limits;

  void Reopen(int64_t now = kNow) {
    auto s = std::make_unique<MemoryStore>(&content);
    store = s.get();
    journal = std::make_unique<TOperationJournal>(std::move(s), [this](const std::string& l) { log.push_back(l); },
                                                  limits);
    ASSERT_TRUE(journal->Open(now));
  }
  std::optional<TJournalEntry> Find(const std::string& id) { return journal->Find(3, id); }
  size_t Lines() const { return Split(content, '\n').size() - (content.empty() || content.back() == '\n' ? 1 : 0); }
};

TEST(RequestIdTest, Characters) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"7c1e4b7a-2f0d-4a53-9a55-6d3c1f0e8b21", true},
      {"a", true},
      {"sale:12.item_3-x", true},
      {std::string(64, 'x'), true},
      {"", false},
      {std::string(65, 'x'), false},
      {"a b", false},
      {"a/b", false},
      {"a\nb", false},
      {"caf\xC3\xA9", false},
      {"{\"x\"}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidRequestId(c.id), c.valid) << c.id;
}

TEST(RequestIdTest, ReadFromARequest) {
  EXPECT_FALSE(ReadRequestId(TJson{{"route", "/transaction"}}).has_value());
  EXPECT_EQ(ReadRequestId(TJson{{"request_id", "abc-1"}}), "abc-1");
  for (const TJson& bad : {TJson{{"request_id", 12}}, TJson{{"request_id", nullptr}}, TJson{{"request_id", ""}},
                           TJson{{"request_id", "a b"}}, TJson{{"request_id", TJson::array({"a"})}}}) {
    try {
      ReadRequestId(bad);
      ADD_FAILURE() << bad.dump();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), kBadRequestIdText);
    }
  }
}

TEST_F(JournalFixture, AReopenedJournalHoldsTheLastStateOfEachOperation) {
  Reopen();
  TJournalEntry a = Entry("a", kNow, kJournalRunning);
  ASSERT_TRUE(journal->Write(a, kNow));
  a.state = kJournalApproved;
  a.step = kStepConfirmed;
  a.paymentId = 41;
  a.nsu = "400000001";
  a.library = "confirmed";
  a.result = TJson{{"type", "result"}, {"status", "approved"}, {"card_number", "550209******1234"}};
  ASSERT_TRUE(journal->Write(a, kNow));
  TJournalEntry b = Entry("b", kNow, kJournalFailed);
  b.step = kStepStarted;
  b.errors.push_back(TJson{{"type", "error"}, {"message", "SiTef n\xC3\xA3o inicializado."}});
  ASSERT_TRUE(journal->Write(b, kNow));

  Reopen();
  std::optional<TJournalEntry> got = Find("a");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ToJson(), a.ToJson());
  got = Find("b");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ToJson(), b.ToJson());
  EXPECT_FALSE(Find("c"));
  EXPECT_TRUE(log.empty());
  // Reopening compacts: one line per operation, each pure ASCII.
  EXPECT_EQ(Lines(), 2u);
  for (unsigned char ch : content) EXPECT_LT(ch, 128);
}

TEST_F(JournalFixture, ARunningOperationBecomesInterruptedWithItsStep) {
  Reopen();
  TJournalEntry a = Entry("pay-1", kNow, kJournalRunning);
  ASSERT_TRUE(journal->Write(a, kNow));
  a.step = kStepRegistered;
  a.paymentId = 9;
  ASSERT_TRUE(journal->Write(a, kNow));
  Reopen();
  std::optional<TJournalEntry> got = Find("pay-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->state, kJournalInterrupted);
  EXPECT_EQ(got->step, kStepRegistered);
  EXPECT_EQ(got->paymentId, 9);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Diário de operações: operação pay-1 interrompida na etapa registered.");
  // It stays interrupted: the next start finds nothing running.
  log.clear();
  Reopen();
  EXPECT_EQ(Find("pay-1")->state, kJournalInterrupted);
  EXPECT_TRUE(log.empty());
}

// A line cut short by a crash, or any line that does not read as an entry,
// is skipped with a log line; every other entry stays.
TEST_F(JournalFixture, TornAndUnreadableLinesAreSkipped) {
  Reopen();
  ASSERT_TRUE(journal->Write(Entry("a"), kNow));
  ASSERT_TRUE(journal->Write(Entry("b"), kNow));
  const std::string whole = content;
  struct Case {
    std::string tail;
    std::string logged;
  } cases[] = {
      {whole.substr(0, whole.find('\n') / 2), "Diário de operações: linha 3 incompleta ignorada."},
      {"{\"request_id\":\"x\"}\n", "Diário de operações: linha 3 ilegível ignorada."},
      {"{\"request_id\":\"a b\",\"state\":\"approved\"}\n", "Diário de operações: linha 3 ilegível ignorada."},
      {"\xFF\xFE garbage\n", "Diário de operações: linha 3 ilegível ignorada."},
  };
  for (const Case& c : cases) {
    content = whole + c.tail;
    log.clear();
    Reopen();
    ASSERT_EQ(log.size(), 1u) << c.tail;
    EXPECT_EQ(log[0], c.logged);
    EXPECT_EQ(journal->Size(), 2u);
    EXPECT_EQ(content, whole) << "the rewrite drops the bad line";
    // Appends after it start on a line of their own.
    ASSERT_TRUE(journal->Write(Entry("c"), kNow));
    Reopen();
    EXPECT_EQ(journal->Size(), 3u);
  }
}

TEST_F(JournalFixture, KeepsTheLastThousandAndEveryOperationOfTheLastSevenDays) {
  Reopen();
  // 1200 old operations, then 10 recent ones.
  for (int i = 0; i < 1200; ++i) ASSERT_TRUE(journal->Write(Entry("old" + std::to_string(i), kNow - 30 * kDay), kNow));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(journal->Write(Entry("new" + std::to_string(i), kNow - 6 * kDay), kNow));
  Reopen();
  EXPECT_EQ(journal->Size(), TOperationJournal::kKeepAtLeast);
  EXPECT_FALSE(Find("old209"));
  EXPECT_TRUE(Find("old210"));
  EXPECT_TRUE(Find("new0"));
  EXPECT_EQ(Lines(), TOperationJournal::kKeepAtLeast);

  // A week later the recent ones are old too, but the last 1000 stay.
  Reopen(kNow + 7 * kDay);
  EXPECT_EQ(journal->Size(), TOperationJournal::kKeepAtLeast);
}

// Past the count cap, operations that moved no money are dropped oldest
// first and read as expired until the end of their retention; what reached
// the approval stays whatever the count.
TEST_F(JournalFixture, AFloodPastTheCapKeepsWhatMovedMoney) {
  limits.maxOperations = 20;
  Reopen();
  TJournalEntry paid = Entry("paid", kNow - kDay);
  paid.step = kStepRegistered;
  paid.state = kJournalInterrupted;
  ASSERT_TRUE(journal->Write(paid, kNow));
  ASSERT_TRUE(journal->Write(Entry("paid-2", kNow - kDay), kNow));
  EXPECT_FALSE(journal->Expired(kNow));
  for (int i = 0; i < 100; ++i) {
    TJournalEntry refused = Entry("refused" + std::to_string(i), kNow - kDay, kJournalCanceled);
    refused.step = kStepStarted;
    ASSERT_TRUE(journal->Write(refused, kNow));
  }
  EXPECT_EQ(journal->Size(), 20u);
  EXPECT_TRUE(Find("paid"));
  EXPECT_TRUE(Find("paid-2"));
  EXPECT_FALSE(Find("refused81"));
  EXPECT_TRUE(Find("refused82"));
  EXPECT_TRUE(journal->Expired(kNow));

  Reopen();
  EXPECT_EQ(journal->Size(), 20u);
  EXPECT_TRUE(Find("paid"));
  EXPECT_TRUE(journal->Expired(kNow)) << "remembered across a rewrite";
  // Once the dropped ones are past their retention, a missing id is unknown.
  EXPECT_FALSE(journal->Expired(kNow + 6 * kDay + 1));

  // The byte cap follows the same rule.
  limits.maxOperations = 1000;
  limits.maxBytes = 2048;
  Reopen();
  EXPECT_LT(journal->Size(), 20u);
  EXPECT_LE(content.size(), 2048u + 64);
  EXPECT_TRUE(Find("paid"));
  EXPECT_TRUE(Find("paid-2"));
}

// Two companies using one request id are two operations.
TEST_F(JournalFixture, OperationsBelongToTheirCompany) {
  Reopen();
  TJournalEntry ours = Entry("shared-id");
  ours.companyId = 11;
  ours.paymentId = 12;
  TJournalEntry theirs = Entry("shared-id", kNow, kJournalFailed);
  theirs.companyId = 22;
  theirs.step = kStepStarted;
  ASSERT_TRUE(journal->Write(ours, kNow));
  ASSERT_TRUE(journal->Write(theirs, kNow));
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(journal->Find(11, "shared-id")->ToJson(), ours.ToJson());
    EXPECT_EQ(journal->Find(22, "shared-id")->ToJson(), theirs.ToJson());
    EXPECT_FALSE(journal->Find(33, "shared-id"));
    Reopen();
  }
}

// One line holds at most kMaxLineBytes: the error replies of an operation
// give way first; a result that does not fit is refused (its money step does
// not happen); a longer line on disk is skipped at start without refusing the
// journal.
TEST_F(JournalFixture, ALineHasAByteCap) {
  Reopen();
  TJournalEntry chatty = Entry("chatty", kNow, kJournalFailed);
  chatty.step = kStepStarted;
  for (int i = 0; i < 8; ++i)
    chatty.errors.push_back(TJson{{"type", "error"}, {"message", std::string(20000, 'e')}});
  ASSERT_TRUE(journal->Write(chatty, kNow));
  EXPECT_LT(Find("chatty")->errors.size(), 8u);
  EXPECT_FALSE(Find("chatty")->errors.empty());

  TJournalEntry huge = Entry("huge", kNow, kJournalRunning);
  huge.result = TJson{{"type", "result"}, {"receipt", std::string(TOperationJournal::kMaxLineBytes, 'r')}};
  EXPECT_FALSE(journal->Write(huge, kNow));
  EXPECT_FALSE(Find("huge"));

  content += std::string(TOperationJournal::kMaxLineBytes + 10, 'x') + "\n";
  log.clear();
  Reopen();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Diário de operações: linha 2 longa demais ignorada.");
  EXPECT_TRUE(Find("chatty"));
}

// The same operation written again and again does not grow the store past
// about twice its live size.
TEST_F(JournalFixture, RewritesTheStoreWhenItHasGrown) {
  Reopen();
  const int replaced_at_open = store->replaced;
  TJournalEntry e = Entry("same", kNow, kJournalRunning);
  for (int i = 0; i < 500; ++i) {
    e.amount = i;
    ASSERT_TRUE(journal->Write(e, kNow));
    ASSERT_LE(Lines(), 2u * journal->Size() + 65);
  }
  EXPECT_GT(store->replaced, replaced_at_open);
  Reopen();
  EXPECT_EQ(Find("same")->amount, 499);
}

TEST_F(JournalFixture, AWriteThatDoesNotReachTheStoreIsReported) {
  Reopen();
  ASSERT_TRUE(journal->Write(Entry("kept", kNow, kJournalRunning), kNow));
  store->refuse_writes = true;
  store->tear = true;
  EXPECT_FALSE(journal->Write(Entry("a"), kNow));
  EXPECT_FALSE(Find("a")) << "an operation that is not on disk does not exist";
  EXPECT_FALSE(journal->Write(Entry("kept", kNow, kJournalApproved), kNow));
  EXPECT_EQ(Find("kept")->state, kJournalApproved) << "this process still knows how it ended";
  ASSERT_EQ(log.size(), 1u) << "said once, when the journal stops taking writes";
  EXPECT_EQ(log[0], "Diário de operações: o arquivo não aceita gravações; operações com request_id não avançam.");
  store->refuse_writes = false;
  // The next write puts the whole journal down again: nothing is glued onto
  // the torn half line the failed append left.
  ASSERT_TRUE(journal->Write(Entry("b"), kNow));
  EXPECT_EQ(log.back(), "Diário de operações: o arquivo voltou a aceitar gravações.");
  EXPECT_EQ(Lines(), 2u);
  log.clear();
  Reopen();
  EXPECT_TRUE(log.empty()) << log[0];
  EXPECT_EQ(Find("kept")->state, kJournalApproved);
  EXPECT_TRUE(Find("b"));
}

// A disk that is full when the service starts: the rewrite of the opening
// fails and the journal refuses operations with an id. Once there is room,
// the next operation that needs it, or the timer, opens it again; the log
// says it failed once and that it is back once, however many tries.
TEST_F(JournalFixture, AJournalThatCouldNotBeOpenedComesBackByItself) {
  Reopen();
  ASSERT_TRUE(journal->Write(Entry("before-restart"), kNow));
  log.clear();
  struct Case {
    const char* how;
    bool by_timer;
  } cases[] = {{"at the next operation", false}, {"on the timer", true}};
  for (const Case& c : cases) {
    auto s = std::make_unique<MemoryStore>(&content);
    store = s.get();
    store->refuse_writes = true;
    journal = std::make_unique<TOperationJournal>(std::move(s), [this](const std::string& l) { log.push_back(l); },
                                                  limits);
    EXPECT_FALSE(journal->Open(kNow)) << c.how;
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(journal->Write(Entry("new"), kNow)) << c.how;
      EXPECT_FALSE(journal->Ready(kNow)) << c.how;
      journal->Retry(kNow);
    }
    ASSERT_EQ(log.size(), 1u) << c.how << ": " << log.back();
    EXPECT_EQ(log[0], "Diário de operações: não foi possível regravar o arquivo; operações com request_id recusadas.");
    store->refuse_writes = false;
    if (c.by_timer) {
      journal->Retry(kNow);
      EXPECT_TRUE(journal->IsOpen()) << c.how;
    } else {
      ASSERT_TRUE(journal->Find(3, "before-restart")) << c.how << ": what was on disk is known again";
      EXPECT_TRUE(journal->Write(Entry("new-" + std::string(c.by_timer ? "t" : "o")), kNow)) << c.how;
    }
    ASSERT_EQ(log.size(), 2u) << c.how;
    EXPECT_EQ(log[1], "Diário de operações: o arquivo voltou a ser lido e gravado; operações com request_id aceitas.");
    EXPECT_TRUE(journal->Ready(kNow));
    log.clear();
  }
  Reopen();
  EXPECT_TRUE(Find("before-restart"));
  EXPECT_TRUE(Find("new-o"));
}

// The timer also rewrites a journal whose last write failed, so lines held
// in memory reach the disk without waiting for another operation.
TEST_F(JournalFixture, TheTimerPutsALineHeldInMemoryOnDisk) {
  Reopen();
  ASSERT_TRUE(journal->Write(Entry("kept", kNow, kJournalRunning), kNow));
  store->refuse_writes = true;
  EXPECT_FALSE(journal->Write(Entry("kept", kNow, kJournalApproved), kNow));
  journal->Retry(kNow);
  EXPECT_EQ(content.find("\"state\":\"approved\""), std::string::npos);
  store->refuse_writes = false;
  journal->Retry(kNow);
  EXPECT_NE(content.find("\"state\":\"approved\""), std::string::npos) << content;
  EXPECT_EQ(log.back(), "Diário de operações: o arquivo voltou a aceitar gravações.");
}

// Memory holds where each operation's line lies; the entry itself is read
// back from the store, through rewrites. A store that lost the line still
// gives the state and the money step the journal knows.
TEST_F(JournalFixture, EntriesAreReadBackFromTheStore) {
  Reopen();
  for (int i = 0; i < 300; ++i) {
    TJournalEntry e = Entry("op" + std::to_string(i % 60), kNow, kJournalRunning);
    e.amount = i;
    if (i >= 240) {
      e.state = kJournalApproved;
      e.step = kStepConfirmed;
      e.result = TJson{{"type", "result"}, {"n", i}};
    }
    ASSERT_TRUE(journal->Write(e, kNow));
  }
  EXPECT_GT(store->replaced, 1) << "the store was rewritten on the way";
  for (int i = 240; i < 300; ++i) {
    std::optional<TJournalEntry> e = Find("op" + std::to_string(i % 60));
    ASSERT_TRUE(e && e->result) << i;
    EXPECT_EQ(e->amount, i);
    EXPECT_EQ((*e->result)["n"], i);
  }
  content.clear();
  std::optional<TJournalEntry> lost = Find("op7");
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->state, kJournalApproved);
  EXPECT_EQ(lost->step, kStepConfirmed);
  EXPECT_EQ(lost->amount, 247);
  EXPECT_FALSE(lost->result);
  EXPECT_EQ(log.back(),
            "Diário de operações: a linha da operação op7 não pôde ser lida de volta do arquivo; respondido com o "
            "estado em memória.");
}

TEST(JournalEntryTest, SameRequestComparesTypeOperationAndAmount) {
  TJournalEntry e = Entry("a");
  EXPECT_TRUE(e.SameRequest("transaction", 2, 1000000));
  EXPECT_FALSE(e.SameRequest("cancellation", 2, 1000000));
  EXPECT_FALSE(e.SameRequest("transaction", 3, 1000000));
  EXPECT_FALSE(e.SameRequest("transaction", 2, 1000100));
}

}  // namespace
}  // namespace lumora
