// "/print" over the WebSocket down to paper: the service's print queue runs
// the staged printing program, which submits the document to a CUPS queue of
// a private cupsd (the test's own, file-backed), and the printed PDF is found
// in the queue's output file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "wire/json_writer.h"
#include "e2e/e2e_fixture.h"
// The printing tests' helpers (PDF documents, Base64, the private cupsd).
#include "printing/printing_support.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

const std::string kQueue = "Lumora_E2E";

std::string Request(const std::string& data, const std::string& file_type = "pdf") {
  return TJsonWriter().Add("route", "/print").Add("type", "print").Add("data", data).Add("file_type", file_type).ToString();
}

bool WaitUntil(const std::function<bool()>& condition, int seconds) {
  for (int i = 0; i < seconds * 20 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return condition();
}

// The text of a PDF as pdftotext sees it.
std::string PdfText(const std::string& pdf) {
  TempDir dir;
  const std::string out = dir.path() + "text.txt";
  if (RunProgram({"/usr/bin/pdftotext", pdf, out}) != 0) return "<pdftotext failed>";
  return ReadFile(out);
}

// One private cupsd for the test program.
class PrintE2ETest : public E2ETest {
 protected:
  static void SetUpTestSuite() { server_ = TestCupsServer::Start(why_not_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  PrintE2ETest() { ini_extra_ = "printer=" + kQueue + "\r\n"; }

  void SetUp() override {
    if (!server_) GTEST_SKIP() << "CUPS cannot run on this machine, printing not tested: " << why_not_;
    output_ = server_->Folder() + "out/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pdf";
    std::string error;
    ASSERT_TRUE(server_->AddFileQueue(kQueue, output_, error)) << error;
    E2ETest::SetUp();
  }

  bool TempFilesLeft() const {
    for (const auto& e : fs::directory_iterator(tree()))
      if (e.path().filename().string().find("_Temp.pdf") != std::string::npos) return true;
    return false;
  }

  static TestCupsServer* server_;
  static std::string why_not_;
  std::string output_;
};

TestCupsServer* PrintE2ETest::server_ = nullptr;
std::string PrintE2ETest::why_not_;

TEST_F(PrintE2ETest, PrintsAPdfOnTheConfiguredQueue) {
  auto client = Connect();
  // As a browser sends it: a data URL, Base64 broken into lines.
  std::string base64 = EncodeBase64(MakePdf("Lumora E2E print"));
  std::string data = "data:application/pdf;base64,";
  for (size_t i = 0; i < base64.size(); i += 76) data += base64.substr(i, 76) + "\r\n";
  ASSERT_TRUE(client->SendText(Request(data)));
  EXPECT_TRUE(client->Silent(500)) << "an accepted request is not answered";

  ASSERT_TRUE(WaitUntil([&] { return ServiceLog().find("[Impressora] Impressão concluída: ") != std::string::npos; }, 60))
      << ServiceLog();
  const std::string log = ServiceLog();
  EXPECT_EQ(log.find("com erro"), std::string::npos) << log;
  EXPECT_EQ(log.find("Timeout"), std::string::npos) << log;
  ASSERT_TRUE(fs::exists(output_)) << log;
  EXPECT_NE(PdfText(output_).find("Lumora E2E print"), std::string::npos);
  // The queue removes the temporary document after printing.
  EXPECT_TRUE(WaitUntil([&] { return !TempFilesLeft(); }, 10));
}

// Refusals travel back over the WebSocket in their wire form; nothing is
// printed.
TEST_F(PrintE2ETest, RefusalsAreAnswered) {
  auto client = Connect();
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {Request(EncodeBase64(MakePdf("x")), "PDF"),
       R"({"type":"error","message":"Tipo do arquivo inv\u00E1lido. Valor permitido [pdf]"})"},
      {Request(" "), R"({"type":"error","message":"Campo \"data\" n\u00E3o foi preenchido."})"},
      {R"({"route":"/print","type":"print"})", R"({"type":"error","message":"Campo data nao encontrado."})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(client->SendText(c.request));
    EXPECT_EQ(client->ReadText(), c.reply) << c.request;
  }
  EXPECT_TRUE(client->Silent(300));
  EXPECT_FALSE(fs::exists(output_));
  EXPECT_FALSE(TempFilesLeft());
}

}  // namespace
}  // namespace lumora::test
