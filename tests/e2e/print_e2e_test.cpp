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
#include <vector>

#include "wire/json_writer.h"
#include "e2e/e2e_fixture.h"
// The printing tests' helpers (PDF documents, Base64, the private cupsd).
#include "printing/printing_support.h"

namespace lumora::test {
namespace {

namespace fs = std::filesystem;

const std::string kQueue = "Lumora_E2E";

// What the service's print folder of the tree holds.
std::vector<std::string> PrintFiles(const std::string& tree) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(tree + "Impressao", ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

std::string Request(const std::string& data, const std::string& file_type = "pdf") {
  return TJsonWriter().Add("route", "/print").Add("type", "print").Add("data", data).Add("file_type", file_type).ToString();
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

  bool TempFilesLeft() const { return !PrintFiles(tree()).empty(); }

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

  ASSERT_TRUE(Eventually([&] { return ServiceLog().find("[Impressora] Impressão concluída: ") != std::string::npos; }, std::chrono::seconds(60)))
      << ServiceLog();
  const std::string log = ServiceLog();
  EXPECT_EQ(log.find("com erro"), std::string::npos) << log;
  EXPECT_EQ(log.find("Timeout"), std::string::npos) << log;
  ASSERT_TRUE(fs::exists(output_)) << log;
  EXPECT_NE(PdfText(output_).find("Lumora E2E print"), std::string::npos);
  // The queue removes the temporary document after printing.
  EXPECT_TRUE(Eventually([&] { return !TempFilesLeft(); }));
}

// Refusals travel back over the WebSocket in their wire form; nothing is
// printed.
TEST_F(PrintE2ETest, RefusalsAreAnswered) {
  auto client = Connect();
  const OffSchemaRequests refused;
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

// The printer hangs (its CUPS queue is disabled, so the first job never
// ends): the print queue fills up to its bound, the next document is
// refused with an error reply and a log line, and nothing of it is written.
struct BoundCase {
  const char* name;
  std::string settings;
  std::vector<size_t> accepted;  // padding of each document the queue takes
  size_t refused;                // padding of the one it refuses
  std::string reply;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class PrintQueueBoundE2ETest : public PrintE2ETest, public ::testing::WithParamInterface<BoundCase> {
 protected:
  PrintQueueBoundE2ETest() { ini_extra_ += GetParam().settings; }

  // A PDF made bigger by a comment line.
  static std::string Document(size_t padding) {
    std::string pdf = MakePdf("Lumora bound");
    return pdf.substr(0, 9) + "%" + std::string(padding, 'p') + "\n" + pdf.substr(9);
  }
};

TEST_P(PrintQueueBoundE2ETest, RefusesWhileThePrinterHangs) {
  const BoundCase& c = GetParam();
  ASSERT_EQ(RunProgram({"/usr/sbin/cupsdisable", "-h", server_->Socket(), kQueue}), 0);
  auto client = Connect();
  for (size_t padding : c.accepted) ASSERT_TRUE(client->SendText(Request(EncodeBase64(Document(padding)))));
  ASSERT_TRUE(client->SendText(Request(EncodeBase64(Document(c.refused)))));
  EXPECT_EQ(client->ReadText(), TJsonWriter().Add("type", "error").Add("message", c.reply).ToString());
  EXPECT_TRUE(client->Silent(300)) << "one reply, for the refused document only";
  EXPECT_NE(ServiceLog().find("] Impressão recusada. " + c.reply), std::string::npos) << ServiceLog();
  EXPECT_EQ(PrintFiles(tree()).size(), c.accepted.size());

  // The printer comes back: the job printing ends, and the stop drops what
  // still waits, files included.
  ASSERT_EQ(RunProgram({"/usr/sbin/cupsenable", "-h", server_->Socket(), kQueue}), 0);
  StopService();
  EXPECT_TRUE(PrintFiles(tree()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintQueueBoundE2ETest,
    ::testing::Values(BoundCase{"Jobs", "max_print_jobs=2\r\n", {0, 0}, 0,
                                "Fila de impressão cheia: limite de 2 documentos atingido (max_print_jobs)."},
                      BoundCase{"Bytes", "max_print_mib=1\r\n", {600 * 1024}, 600 * 1024,
                                "Fila de impressão cheia: o documento passaria do limite de 1 MiB (max_print_mib)."}),
    [](const auto& info) { return std::string(info.param.name); });

// Print files of an earlier run (a crash, a stop while jobs waited) are gone
// once the service has started again, and a stop leaves none.
class PrintFolderE2ETest : public E2ETest {};

TEST_F(PrintFolderE2ETest, LeftoverFilesAreGoneAfterARestart) {
  const std::string folder = tree() + "Impressao/";
  ASSERT_TRUE(fs::is_directory(folder));
  WriteFile(folder + "4821337_Temp.pdf", "%PDF-1.4 left behind");
  fs::create_directories(folder + "odd/folder");
  WriteFile(folder + "odd/folder/file", "x");
  StopService();
  EXPECT_TRUE(PrintFiles(tree()).empty());

  WriteFile(folder + "17_Temp.pdf", "%PDF-1.4 copied in while stopped");
  StartService();
  EXPECT_TRUE(PrintFiles(tree()).empty());
  // The folder is the service's own: files beside the executable stay.
  EXPECT_TRUE(fs::exists(tree() + "SumatraPDF.exe"));
}

}  // namespace
}  // namespace lumora::test
