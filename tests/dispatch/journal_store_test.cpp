// The journal's file: appends on disk, a whole rewrite through a temporary
// file, and a torn last line left by a crash read back by the journal.
#include "dispatch/journal_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dispatch/journal.h"
#include "support/test_support.h"

namespace lumora {
namespace {

TEST(FileJournalStoreTest, AppendsRewritesAndReadsBack) {
  test::TempDir dir;
  const std::string path = dir.path() + "Journal/operations.journal";
  TFileJournalStore store(path);
  std::string content = "x";
  ASSERT_TRUE(store.ReadAll(content, 1024));
  EXPECT_EQ(content, "") << "no journal yet reads as empty";
  ASSERT_TRUE(store.Replace("a\n"));
  ASSERT_TRUE(store.Append("b\n"));
  ASSERT_TRUE(store.ReadAll(content, 1024));
  EXPECT_EQ(content, "a\nb\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the journal is the service's own";
  EXPECT_FALSE(store.ReadAll(content, 3)) << "past the reading bound";
}

// The process died in the middle of a line: the journal skips that line, logs
// it, keeps the others, and the next line written starts on a line of its own.
TEST(FileJournalStoreTest, ATornLastLineOnDisk) {
  test::TempDir dir;
  const std::string path = dir.path() + "operations.journal";
  std::vector<std::string> log;
  auto open = [&] {
    auto journal = std::make_unique<TOperationJournal>(std::make_unique<TFileJournalStore>(path),
                                                       [&](const std::string& l) { log.push_back(l); });
    EXPECT_TRUE(journal->Open(1800000000));
    return journal;
  };
  TJournalEntry e;
  e.requestId = "kept";
  e.state = kJournalApproved;
  e.step = kStepConfirmed;
  e.type = "transaction";
  e.startedUnix = 1800000000;
  ASSERT_TRUE(open()->Write(e, 1800000000));
  const std::string whole = test::ReadFile(path);
  test::WriteFile(path, whole + whole.substr(0, 20));
  auto journal = open();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Diário de operações: linha 2 incompleta ignorada.");
  EXPECT_TRUE(journal->Find("kept"));
  e.requestId = "after";
  ASSERT_TRUE(journal->Write(e, 1800000000));
  journal.reset();
  log.clear();
  journal = open();
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(journal->Find("kept"));
  EXPECT_TRUE(journal->Find("after"));
}

}  // namespace
}  // namespace lumora
