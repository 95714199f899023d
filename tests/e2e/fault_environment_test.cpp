// Faults around the service: log folder and backup folder unusable, the
// printing program crashing or hanging, two front ends at once. Payments
// still end settled, every connected front end is answered, and the service
// goes on serving.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "e2e/fault_fixture.h"

namespace lumora::test {
namespace {
namespace fs = std::filesystem;

// A folder the service writes to becomes a plain file: nothing can be created
// inside it, for root as well (tests may run as root, where permission bits
// do not stop a write).
void BreakFolder(const std::string& dir) {
  fs::remove_all(dir);
  WriteFile(dir, "not a folder");
}

void RepairFolder(const std::string& dir) {
  fs::remove(dir);
  fs::create_directories(dir);
}

// A folder of the install tree (the parameter) broken while a payment runs.
class FolderFaultTest : public FaultTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // Pays on the client while the folder is broken: the front end gets a
  // result or an error and the payment ends settled.
  void PayWhileBroken(WssClient& client, const std::string& uuid) {
    TDialogueOutcome out = Pay(client, uuid);
    ASSERT_TRUE(out.last.has_value()) << "no result or error: " << Describe(out);
    EXPECT_TRUE(WaitNothingPending());
    ExpectSettled();
    if (out.Status() == "approved") {
      // An approval is only told once the sale is registered and confirmed.
      EXPECT_EQ(Registrations().size(), 1u);
    }
  }
};

class UnusableFolderTest : public FolderFaultTest {};

TEST_P(UnusableFolderTest, PaymentEndsSettledAndServiceGoesOn) {
  const std::string dir = tree() + GetParam();
  StartBackOffice();
  std::string uuid;
  std::unique_ptr<WssClient> client = ConnectWithSession(uuid);
  ASSERT_FALSE(uuid.empty());
  BreakFolder(dir);

  PayWhileBroken(*client, uuid);
  if (HasFatalFailure()) return;

  RepairFolder(dir);
  ExpectStillServing();
  ExpectSettled();
}

INSTANTIATE_TEST_SUITE_P(Faults, UnusableFolderTest, ::testing::Values("Log", "TEF"),
                         [](const auto& info) { return std::string(info.param) + "Folder"; });

// A small filesystem mounted over a folder and filled up: what the service
// writes there fails for lack of space. Mounting needs root (as in CI); the
// test is skipped where it is refused.
class FullFilesystem {
 public:
  explicit FullFilesystem(const std::string& dir) : dir_(dir) {
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0) {
      why_not_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  ~FullFilesystem() { Unmount(); }
  FullFilesystem(const FullFilesystem&) = delete;
  FullFilesystem& operator=(const FullFilesystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  bool Full() const {
    struct statvfs st {};
    return ::statvfs(dir_.c_str(), &st) == 0 && st.f_bavail == 0;
  }
  void Unmount() {
    if (mounted_ && ::umount2(dir_.c_str(), MNT_DETACH) == 0) mounted_ = false;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_not_;
};

// The log folder, and the TEF folder where the component keeps its response
// backups, on a full disk: writes there fail half-way (ENOSPC) rather than
// at open.
class FullDiskTest : public FolderFaultTest {};

TEST_P(FullDiskTest, PaymentEndsSettledAndServiceGoesOn) {
  StartBackOffice();
  std::string uuid;
  std::unique_ptr<WssClient> client = ConnectWithSession(uuid);
  ASSERT_FALSE(uuid.empty());
  FullFilesystem disk(tree() + GetParam());
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.why_not();
  }
  ASSERT_TRUE(disk.Full());

  PayWhileBroken(*client, uuid);
  if (HasFatalFailure()) return;

  disk.Unmount();
  ExpectStillServing();
  ExpectSettled();
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDiskTest, ::testing::Values("Log", "TEF"),
                         [](const auto& info) { return std::string(info.param) + "Folder"; });

// The printing program, replaced by a script that misbehaves on its first
// job and prints (exits 0) on the later ones; every run leaves a line in
// print-runs.
class PrintingProgramTest : public FaultTest, public ::testing::WithParamInterface<const char*> {
 protected:
  PrintingProgramTest() { ini_extra_ = "printer=lumora-fault-printer\r\n"; }

  void SetUp() override {
    FaultTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string program = tree() + "SumatraPDF.exe";
    fs::remove(program);
    WriteFile(program, "#!/bin/sh\necho run >> '" + tree() + "print-runs'\n" +
                           "[ \"$(wc -l < '" + tree() + "print-runs')\" -gt 1 ] && exit 0\n" + GetParam() + "\n");
    ::chmod(program.c_str(), 0755);
    if (!fs::exists(tree() + "libmupdf.dll")) WriteFile(tree() + "libmupdf.dll", "");
  }

  int Runs() const {
    const std::string text = ReadFile(tree() + "print-runs");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  bool WaitRuns(int n, std::chrono::milliseconds bound) const {
    return Eventually([&] { return Runs() >= n; }, bound);
  }

  static std::string PrintRequest() {
    return TJsonWriter()
        .Add("route", "/print")
        .Add("type", "print")
        .Add("file_type", "pdf")
        .Add("data", "data:application/pdf;base64,JVBERi0xLjQKJSVFT0YK")
        .ToString();
  }
};

TEST_P(PrintingProgramTest, ServiceServesMeanwhileAndTheQueueGoesOn) {
  std::unique_ptr<WssClient> client = Connect();
  ASSERT_TRUE(client->SendText(PrintRequest()));
  EXPECT_TRUE(client->Silent(300)) << "a queued document is not answered";
  ASSERT_TRUE(WaitRuns(1, std::chrono::seconds(20))) << "the printing program did not run";

  // While the program misbehaves, requests are answered and documents queued.
  ASSERT_TRUE(client->SendText(R"({"route":"/version","type":"version","category":"service_exe"})"));
  std::optional<std::string> version = client->ReadText(10000);
  ASSERT_TRUE(version.has_value());
  EXPECT_NE(version->find(R"("type":"version")"), std::string::npos) << *version;
  ASSERT_TRUE(client->SendText(PrintRequest()));
  EXPECT_TRUE(client->Silent(300));

  // The queue gets past the bad job (a hang ends by the queue's own time-out,
  // 30 s plus its kill wait) and prints the next one.
  EXPECT_TRUE(WaitRuns(2, std::chrono::seconds(60))) << "the queue did not get past the failed job";
  std::string uuid;
  std::unique_ptr<WssClient> payer = ConnectWithSession(uuid);
  ASSERT_FALSE(uuid.empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, PrintingProgramTest,
                         ::testing::Values("kill -SEGV $$", "exec sleep 600"),
                         [](const auto& info) {
                           return std::string(info.param).find("sleep") != std::string::npos ? "Hangs" : "Crashes";
                         });

TEST_F(FaultTest, TwoFrontEndsAtOnceKeepTheirOwnMessages) {
  StartBackOffice();
  std::string uuid_a, uuid_b;
  std::unique_ptr<WssClient> a = ConnectWithSession(uuid_a);
  std::unique_ptr<WssClient> b = ConnectWithSession(uuid_b);
  ASSERT_FALSE(uuid_a.empty());
  ASSERT_FALSE(uuid_b.empty());

  // B asks for a payment of its own and for the version while A's payment
  // waits at its first prompt.
  std::vector<std::string> b_messages;
  TPaymentDialogue dialogue;
  dialogue.answer_with = [&](const TJson&, int index) -> std::optional<std::string> {
    if (index == 0) {
      TPaymentRequest other;
      other.session_uuid = uuid_b;
      other.value = "7,00";
      EXPECT_TRUE(b->SendText(other.ToJson()));
      EXPECT_TRUE(b->SendText(R"({"route":"/version","type":"version","category":"service_exe"})"));
      while (std::optional<std::string> m = b->ReadText(1500)) b_messages.push_back(*m);
    }
    return std::nullopt;
  };
  TDialogueOutcome out = Pay(*a, uuid_a, "100,00", dialogue);
  EXPECT_EQ(out.Status(), "approved") << Describe(out);

  // B got the version, and nothing of A's payment; its own payment was
  // either refused or not started.
  bool version = false;
  for (const std::string& m : b_messages) {
    std::optional<TJson> json = ParseJsonObject(m);
    ASSERT_TRUE(json.has_value()) << m;
    const std::string type = json->value("type", "");
    version = version || type == "version";
    EXPECT_TRUE(type == "version" || type == "error") << "B received " << m;
  }
  EXPECT_TRUE(version) << "B's \"/version\" was not answered during A's payment";

  // Once A is done, B pays.
  TDialogueOutcome b_paid = Pay(*b, uuid_b, "7,00");
  EXPECT_EQ(b_paid.Status(), "approved") << Describe(b_paid);
  ExpectSettled();
  EXPECT_EQ(Registrations().size(), 2u);
}

}  // namespace
}  // namespace lumora::test
