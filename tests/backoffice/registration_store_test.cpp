// The data folder: payment ids never handed out twice, JSON-lines storage.
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "registration_store.h"
#include "support/test_support.h"

namespace backoffice {
namespace {

using nlohmann::ordered_json;

TEST(RegistrationStoreTest, CreatesTheFolderAndCountsFromFirstId) {
  lumora::test::TempDir dir;
  // The constructor creates the missing folders a and b. Its second argument is the first id to
  // hand out.
  TRegistrationStore store(dir.path() + "a/b", 1000);
  EXPECT_TRUE(lumora::DirectoryExists(dir.path() + "a/b"));
  EXPECT_EQ(store.NextPaymentId(), 1000);
  EXPECT_EQ(store.NextPaymentId(), 1001);
  // The counter file holds the last id handed out plus a newline, written on each NextPaymentId.
  EXPECT_EQ(lumora::test::ReadFile(dir.path() + "a/b/last_payment_id"), "1001\n");
  EXPECT_TRUE(store.ReadAll().empty());
}

// The next id is one above the larger of the counter and the highest stored id. Null ids and an
// unreadable counter are ignored. For example, counter 3 and stored 9 give 10, while counter 30
// and stored 9 give 31.
TEST(RegistrationStoreTest, NextIdIsAboveTheCounterAndEveryStoredId) {
  struct Case {
    const char* name;
    const char* counter;        // nullptr: no counter file
    const char* registrations;  // nullptr: no registrations file
    int64_t next;
  } cases[] = {
      {"nothing yet", nullptr, nullptr, 1},
      {"counter only", "41\n", nullptr, 42},
      {"registrations only", nullptr, "{\"payment_id\":7}\n{\"payment_id\":null}\n", 8},
      {"counter behind the file", "3\n", "{\"payment_id\":9}\n", 10},
      {"file behind the counter", "30\n", "{\"payment_id\":9}\n", 31},
      {"garbage counter", "x\n", "{\"payment_id\":2}\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumora::test::TempDir dir;
    if (c.counter) lumora::test::WriteFile(dir.path() + "last_payment_id", c.counter);
    if (c.registrations) lumora::test::WriteFile(dir.path() + "registrations.jsonl", c.registrations);
    TRegistrationStore store(dir.path());
    EXPECT_EQ(store.NextPaymentId(), c.next);
  }
}

TEST(RegistrationStoreTest, AppendsOneLinePerEntryAndSurvivesACutLine) {
  lumora::test::TempDir dir;
  // A previous run died in the middle of a line.
  lumora::test::WriteFile(dir.path() + "registrations.jsonl", "{\"payment_id\":1}\n{\"payment_id\":2, \"bo");
  // The cut second line is skipped, leaving one entry from the old file. The two appended entries
  // make three. Append does not check for a repeated id.
  TRegistrationStore store(dir.path());
  store.Append(ordered_json{{"payment_id", 2}, {"body", "com acentuação \"e\" aspas\n"}});
  // Two bytes that are not valid UTF-8, used to show that Append does not fail on them.
  store.Append(ordered_json{{"payment_id", nullptr}, {"body", std::string("\xFF\xFE", 2)}});
  ordered_json all = store.ReadAll();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["payment_id"], 1);
  EXPECT_EQ(all[1]["body"], "com acentuação \"e\" aspas\n");
  EXPECT_TRUE(all[2]["payment_id"].is_null());
  EXPECT_TRUE(all[2]["body"].is_string());  // bytes that are not UTF-8 are replaced, not fatal
}

TEST(RegistrationStoreTest, UnusableFolderIsAClearError) {
  lumora::test::TempDir dir;
  lumora::test::WriteFile(dir.path() + "file", "x");
  // A folder cannot be created beneath a regular file, so the constructor throws runtime_error.
  EXPECT_THROW(TRegistrationStore(dir.path() + "file/sub"), std::runtime_error);
}

}  // namespace
}  // namespace backoffice
