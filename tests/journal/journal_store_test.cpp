// The journal's file: appends on disk, a whole rewrite through a temporary
// file, and a torn last line left by a crash read back by the journal.
#include "journal/journal_store.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "support/test_support.h"

namespace lumora {
namespace {

// The lines as ReadLines gives them: "text" when whole, "torn:text",
// "too-long".
std::vector<std::string> LinesOf(TJournalStore& store, size_t max_line = 1024) {
  std::vector<std::string> lines;
  EXPECT_TRUE(store.ReadLines(max_line, [&](std::string_view text, TJournalLine kind, uint64_t) {
    if (kind == TJournalLine::TooLong) lines.push_back("too-long");
    if (kind == TJournalLine::Torn) lines.push_back("torn:" + std::string(text));
    if (kind == TJournalLine::Whole) lines.push_back(std::string(text));
  }));
  return lines;
}

TEST(FileJournalStoreTest, AppendsRewritesAndReadsBack) {
  test::TempDir dir;
  const std::string path = dir.path() + "Journal/operations.journal";
  TFileJournalStore store(path);
  EXPECT_TRUE(LinesOf(store).empty()) << "no journal yet reads as empty";
  ASSERT_TRUE(store.Replace("a\n"));
  ASSERT_TRUE(store.Append("b\n"));
  EXPECT_EQ(LinesOf(store), (std::vector<std::string>{"a", "b"}));
  std::string line;
  EXPECT_TRUE(store.ReadAt(2, 2, line));
  EXPECT_EQ(line, "b\n");
  EXPECT_FALSE(store.ReadAt(3, 2, line)) << "past the end of the file";
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the journal is the service's own";
}

// The file is read in pieces: a line past the cap is skipped unread, however
// long, and the lines around it still read.
TEST(FileJournalStoreTest, ReadsLineByLineWithACap) {
  test::TempDir dir;
  TFileJournalStore store(dir.path() + "operations.journal");
  ASSERT_TRUE(store.Replace("a\n" + std::string(300000, 'x') + "\nb\ntail"));
  EXPECT_EQ(LinesOf(store, 100), (std::vector<std::string>{"a", "too-long", "b", "torn:tail"}));
}

// An append that fails part-way (the disk fills) leaves nothing of its line:
// the next append starts a line of its own.
TEST(FileJournalStoreTest, AFailedAppendIsCutBack) {
  test::TempDir dir;
  TFileJournalStore store(dir.path() + "operations.journal");
  ASSERT_TRUE(store.Append("first\n"));
  TFileJournalStore::SetAppendFault([](const std::string& line) -> std::optional<size_t> {
    if (line.rfind("second", 0) == 0) return 3;
    return std::nullopt;
  });
  EXPECT_FALSE(store.Append("second\n"));
  EXPECT_TRUE(store.Append("third\n"));
  TFileJournalStore::SetAppendFault(nullptr);
  EXPECT_EQ(LinesOf(store), (std::vector<std::string>{"first", "third"}));
}

// The real thing: the journal's folder on a tmpfs that is full after the
// first line. Each failed write is refused, none leaves a torn line, and once
// there is room again the journal goes on.
TEST(FileJournalStoreTest, AFullDisk) {
  test::TempDir dir;
  const std::string folder = dir.path() + "Journal";
  std::filesystem::create_directories(folder);
  const test::TTmpfsMount tmpfs(folder, "64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here (needs root)";
  const std::string path = folder + "/operations.journal";
  std::vector<std::string> log;
  auto journal = std::make_unique<TOperationJournal>(std::make_unique<TFileJournalStore>(path),
                                                     [&](const std::string& l) { log.push_back(l); });
  ASSERT_TRUE(journal->Open(1800000000));
  TJournalEntry e;
  e.requestId = "first";
  e.type = "transaction";
  e.startedUnix = 1800000000;
  ASSERT_TRUE(journal->Write(e, 1800000000));
  // Fill what is left of the tmpfs.
  {
    std::string block(4096, 'p');
    FILE* pad = std::fopen((folder + "/padding").c_str(), "w");
    ASSERT_NE(pad, nullptr);
    while (std::fwrite(block.data(), 1, block.size(), pad) == block.size() && std::fflush(pad) == 0) {
    }
    std::fclose(pad);
  }
  e.requestId = "second";
  e.errors.push_back(TJson{{"type", "error"}, {"message", std::string(8000, 'm')}});
  EXPECT_FALSE(journal->Write(e, 1800000000));
  e.requestId = "first";
  e.step = kStepApproved;
  EXPECT_FALSE(journal->Write(e, 1800000000));
  EXPECT_FALSE(log.empty());
  std::filesystem::remove(folder + "/padding");
  e.step = kStepConfirmed;
  e.state = kJournalApproved;
  ASSERT_TRUE(journal->Write(e, 1800000000));
  journal.reset();
  log.clear();
  journal = std::make_unique<TOperationJournal>(std::make_unique<TFileJournalStore>(path),
                                                [&](const std::string& l) { log.push_back(l); });
  ASSERT_TRUE(journal->Open(1800000000));
  EXPECT_TRUE(log.empty()) << log[0];
  EXPECT_EQ(journal->Find(0, "first")->step, kStepConfirmed);
  EXPECT_FALSE(journal->Find(0, "second"));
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
  EXPECT_TRUE(journal->Find(0, "kept"));
  e.requestId = "after";
  ASSERT_TRUE(journal->Write(e, 1800000000));
  journal.reset();
  log.clear();
  journal = open();
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(journal->Find(0, "kept"));
  EXPECT_TRUE(journal->Find(0, "after"));
}

}  // namespace
}  // namespace lumora
