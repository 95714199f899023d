// The operation journal's rules on a store in memory: what a reopened
// journal holds, how torn and unreadable lines are skipped, the interrupted
// state, the bound and the compaction.
#include "dispatch/journal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dispatch/error_texts.h"
#include "platform/strings.h"

namespace lumora {
namespace {

// Keeps the journal's content in memory; can refuse appends.
class MemoryStore : public TJournalStore {
 public:
  // The store does not own the string; it points at the fixture's content. The content therefore
  // outlives each store, and a Reopen reads what the previous journal wrote.
  explicit MemoryStore(std::string* content) : content_(content) {}
  bool ReadAll(std::string& content, size_t max_bytes) override {
    content = *content_;
    // The content is handed over even when it is too large; false only says it passed the reading
    // bound.
    return content.size() <= max_bytes;
  }
  bool Append(const std::string& line) override {
    // Setting this makes every append fail while Replace still succeeds.
    if (refuse_appends) return false;
    *content_ += line;
    return true;
  }
  bool Replace(const std::string& content) override {
    // Counts whole rewrites, so a test can tell that compaction happened.
    ++replaced;
    *content_ = content;
    return true;
  }
  bool refuse_appends = false;
  int replaced = 0;

 private:
  std::string* content_;
};

constexpr int64_t kDay = 86400;
// A fixed Unix time; entry ages are given as kNow minus whole days.
constexpr int64_t kNow = 1800000000;

TJournalEntry Entry(const std::string& id, int64_t started = kNow, const char* state = kJournalApproved) {
  TJournalEntry e;
  e.requestId = id;
  e.state = state;
  // A running entry is at the started step; every other state is at the confirmed step.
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

  // Each call gives the journal a fresh store over the same content, as a restart would. The open
  // time is a parameter so that age-based pruning can be tested.
  void Reopen(int64_t now = kNow) {
    auto s = std::make_unique<MemoryStore>(&content);
    // The journal owns the store; this raw pointer only lets tests reach its switches and
    // counters.
    store = s.get();
    journal = std::make_unique<TOperationJournal>(std::move(s), [this](const std::string& l) { log.push_back(l); });
    ASSERT_TRUE(journal->Open(now));
  }
  // Counts lines, subtracting one when the content is empty or ends in a newline. That drops the
  // empty piece Split leaves after the last newline, while a torn last line without one still
  // counts.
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
  // The cases show 1 and 64 characters accepted and 0 and 65 refused. Spaces, slashes, control
  // bytes, non-ASCII bytes and JSON punctuation are refused too.
  for (const Case& c : cases) EXPECT_EQ(ValidRequestId(c.id), c.valid) << c.id;
}

TEST(RequestIdTest, ReadFromARequest) {
  // A missing request_id is not an error; it only gives no value.
  EXPECT_FALSE(ReadRequestId(TJson{{"route", "/transaction"}}).has_value());
  EXPECT_EQ(ReadRequestId(TJson{{"request_id", "abc-1"}}), "abc-1");
  // A request_id that is present but not a valid string throws kErrBadRequestId: a number, null,
  // empty text, bad characters or an array.
  for (const TJson& bad : {TJson{{"request_id", 12}}, TJson{{"request_id", nullptr}}, TJson{{"request_id", ""}},
                           TJson{{"request_id", "a b"}}, TJson{{"request_id", TJson::array({"a"})}}}) {
    try {
      ReadRequestId(bad);
      ADD_FAILURE() << bad.dump();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), kErrBadRequestId);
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
  std::optional<TJournalEntry> got = journal->Find("a");
  ASSERT_TRUE(got);
  // Entries are compared through ToJson, so every field counts, including the result and the
  // errors.
  EXPECT_EQ(got->ToJson(), a.ToJson());
  got = journal->Find("b");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ToJson(), b.ToJson());
  EXPECT_FALSE(journal->Find("c"));
  EXPECT_TRUE(log.empty());
  // Reopening compacts: one line per operation, each pure ASCII.
  EXPECT_EQ(Lines(), 2u);
  // b's error text carries UTF-8 bytes, so this also shows they are escaped when written.
  for (unsigned char ch : content) EXPECT_LT(ch, 128);
}

TEST_F(JournalFixture, ARunningOperationBecomesInterruptedWithItsStep) {
  Reopen();
  TJournalEntry a = Entry("pay-1", kNow, kJournalRunning);
  ASSERT_TRUE(journal->Write(a, kNow));
  a.step = kStepRegistered;
  a.paymentId = 9;
  ASSERT_TRUE(journal->Write(a, kNow));
  // pay-1 was still running when the journal was reopened. It becomes interrupted, keeps the step
  // and payment id it had reached, and is logged once.
  Reopen();
  std::optional<TJournalEntry> got = journal->Find("pay-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->state, kJournalInterrupted);
  EXPECT_EQ(got->step, kStepRegistered);
  EXPECT_EQ(got->paymentId, 9);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Diário de operações: operação pay-1 interrompida na etapa registered.");
  // It stays interrupted: the next start finds nothing running.
  log.clear();
  Reopen();
  EXPECT_EQ(journal->Find("pay-1")->state, kJournalInterrupted);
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
    // Opening rewrites the store without the bad line, so the content is exactly the two good
    // lines again.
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
  // Of 1210 entries, the ten from six days ago all stay. The oldest are dropped until kKeepAtLeast
  // remain, so old0 to old209 go.
  EXPECT_EQ(journal->Size(), TOperationJournal::kKeepAtLeast);
  EXPECT_FALSE(journal->Find("old209"));
  EXPECT_TRUE(journal->Find("old210"));
  EXPECT_TRUE(journal->Find("new0"));
  EXPECT_EQ(Lines(), TOperationJournal::kKeepAtLeast);

  // A week later the recent ones are old too, but the last 1000 stay.
  Reopen(kNow + 7 * kDay);
  EXPECT_EQ(journal->Size(), TOperationJournal::kKeepAtLeast);
}

TEST_F(JournalFixture, RecentOperationsBeyondAThousandStayUpToTheHardBound) {
  Reopen();
  const size_t n = TOperationJournal::kKeepAtMost + 5;
  for (size_t i = 0; i < n; ++i) ASSERT_TRUE(journal->Write(Entry("r" + std::to_string(i), kNow - kDay), kNow));
  Reopen();
  // All kKeepAtMost + 5 entries are one day old, but the hard bound drops the five oldest, r0 to
  // r4.
  EXPECT_EQ(journal->Size(), TOperationJournal::kKeepAtMost);
  EXPECT_FALSE(journal->Find("r4"));
  EXPECT_TRUE(journal->Find("r5"));
}

// The same operation written again and again does not grow the store past
// about twice its live size.
TEST_F(JournalFixture, RewritesTheStoreWhenItHasGrown) {
  Reopen();
  // Opening may already rewrite the store, so the baseline is taken after Reopen.
  const int replaced_at_open = store->replaced;
  TJournalEntry e = Entry("same", kNow, kJournalRunning);
  for (int i = 0; i < 500; ++i) {
    e.amount = i;
    ASSERT_TRUE(journal->Write(e, kNow));
    // With one live entry the store may hold at most 67 lines. The 500 writes can only pass if the
    // journal compacts along the way.
    ASSERT_LE(Lines(), 2u * journal->Size() + 65);
  }
  EXPECT_GT(store->replaced, replaced_at_open);
  Reopen();
  // The last amount written survives both compaction and the reopen.
  EXPECT_EQ(journal->Find("same")->amount, 499);
}

TEST_F(JournalFixture, AWriteThatDoesNotReachTheStoreIsReported) {
  Reopen();
  ASSERT_TRUE(journal->Write(Entry("kept", kNow, kJournalRunning), kNow));
  store->refuse_appends = true;
  EXPECT_FALSE(journal->Write(Entry("a"), kNow));
  // A failed append leaves a new id unknown.
  EXPECT_FALSE(journal->Find("a")) << "an operation that is not on disk does not exist";
  EXPECT_FALSE(journal->Write(Entry("kept", kNow, kJournalApproved), kNow));
  // For an id the journal already holds, the in-memory entry still takes the new state even though
  // the write is reported as failed.
  EXPECT_EQ(journal->Find("kept")->state, kJournalApproved) << "this process still knows how it ended";
  store->refuse_appends = false;
  ASSERT_TRUE(journal->Write(Entry("a"), kNow));
  EXPECT_TRUE(journal->Find("a"));
}

TEST(JournalEntryTest, SameRequestComparesTypeOperationAndAmount) {
  TJournalEntry e = Entry("a");
  // Entry holds "transaction", 2 and 1000000. Changing any one of these three makes the match
  // fail; the request id is not compared here.
  EXPECT_TRUE(e.SameRequest("transaction", 2, 1000000));
  EXPECT_FALSE(e.SameRequest("cancellation", 2, 1000000));
  EXPECT_FALSE(e.SameRequest("transaction", 3, 1000000));
  EXPECT_FALSE(e.SameRequest("transaction", 2, 1000100));
}

}  // namespace
}  // namespace lumora
