// The printing program of the install tree, run as the print queue runs it,
// against a CUPS scheduler of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/file_version.h"
#include "platform/paths.h"
#include "printing/print_queue.h"
#include "printing/printing_support.h"
#include "support/test_support.h"

namespace lumora {
namespace {

// The tests run the program and library staged under test::StageDir(), the same files the install
// tree ships.
const std::string kProgram = test::StageDir() + "SumatraPDF.exe";
const std::string kLibrary = test::StageDir() + "libmupdf.dll";
// PdfText depends on this fixed system path.
constexpr const char* kPdfToText = "/usr/bin/pdftotext";

// The text of a PDF as pdftotext sees it.
std::string PdfText(const std::string& pdf) {
  test::TempDir dir;
  std::string out = dir.path() + "text.txt";
  // A failed extraction returns a marker text rather than an empty string, so a later find() for
  // the expected words fails and shows the marker.
  if (test::RunProgram({kPdfToText, pdf, out}) != 0) return "<pdftotext failed>";
  return test::ReadFile(out);
}

// The program and the library must both report the version the project was built with.
TEST(PdfPrintProgramTest, ProgramAndLibraryCarryTheProjectVersion) {
  EXPECT_EQ(GetFileVersion(kProgram), LUMORA_PROJECT_VERSION);
  EXPECT_EQ(GetFileVersion(kLibrary), LUMORA_PROJECT_VERSION);
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // after the program; "PDF" is replaced by a valid PDF
  int code;
  const char* message;  // part of stderr
};

// Lets googletest show a case by its name in failure output.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PdfPrintRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// None of these reach CUPS: the program refuses before it connects.
TEST_P(PdfPrintRefusalTest, RefusesWithCodeAndMessage) {
  test::TempDir dir;
  const std::string pdf = dir.path() + "doc.pdf";
  test::WriteFile(pdf, test::MakePdf("x"));
  test::WriteFile(dir.path() + "text.pdf", "not a pdf");
  std::vector<std::string> argv{kProgram};
  for (const auto& a : GetParam().args) {
    // "TEXT" maps to text.pdf, a file that exists but holds plain text, not a PDF; every other
    // argument is passed through unchanged.
    argv.push_back(a == "PDF" ? pdf : a == "TEXT" ? dir.path() + "text.pdf" : a);
  }
  std::string err;
  // Argument and file problems exit with 1 and an unknown print setting with 3; in a comma list
  // each item is checked, so "fit,duplex" passes fit and fails on duplex.
  EXPECT_EQ(test::RunProgram(argv, &err), GetParam().code);
  EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdfPrintRefusalTest,
    ::testing::Values(
        RefusalCase{"NoArguments", {}, 1, "impressora não informada"},
        RefusalCase{"NoFile", {"-print-to", "P"}, 1, "arquivo PDF não informado"},
        RefusalCase{"UnknownOption", {"-print-to", "P", "-bogus", "PDF"}, 1, "opção desconhecida: -bogus"},
        RefusalCase{"MissingValue", {"PDF", "-print-to"}, 1, "falta o valor de -print-to"},
        RefusalCase{"MissingFile", {"-print-to", "P", "/nonexistent.pdf"}, 1, "não foi possível abrir"},
        RefusalCase{"NotAPdf", {"-print-to", "P", "TEXT"}, 1, "o arquivo não é um PDF"},
        RefusalCase{"UnknownSetting", {"-print-to", "P", "-print-settings", "shrink", "PDF"}, 3,
                    "configuração de impressão desconhecida: shrink"},
        RefusalCase{"UnknownSettingInAList", {"-print-to", "P", "-print-settings", "fit,duplex", "PDF"}, 3,
                    "configuração de impressão desconhecida: duplex"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PdfPrintProgramTest, ReportsASchedulerThatIsNotRunning) {
  test::TempDir dir;
  const std::string pdf = dir.path() + "doc.pdf";
  test::WriteFile(pdf, test::MakePdf("x"));
  const char* old = std::getenv("CUPS_SERVER");
  // The value is copied before setenv, because the pointer from getenv may not stay valid once the
  // variable is changed.
  std::string saved = old ? old : "";
  ::setenv("CUPS_SERVER", (dir.path() + "no-cupsd.sock").c_str(), 1);
  std::string err;
  // CUPS_SERVER names a socket in the temporary directory that nothing listens on, so the program
  // must report the missing scheduler with code 5.
  int code = test::RunProgram({kProgram, "-print-to", "P", "-silent", "-exit-when-done", pdf}, &err);
  // The old value is restored right after the run, before any check, so later tests see the
  // original environment.
  if (old) {
    ::setenv("CUPS_SERVER", saved.c_str(), 1);
  } else {
    ::unsetenv("CUPS_SERVER");
  }
  EXPECT_EQ(code, 5);
  EXPECT_NE(err.find("o servidor CUPS não está em execução"), std::string::npos) << err;
}

// One cupsd per test program run (each test runs in its own process under
// CTest, so each starts and stops its own).
class CupsPrintTest : public ::testing::Test {
 protected:
  // Start returns null and fills why_not_ when cupsd cannot run; the raw pointer is owned by the
  // suite and deleted in TearDownTestSuite.
  static void SetUpTestSuite() { server_ = test::TestCupsServer::Start(why_not_).release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A machine without CUPS skips these tests instead of failing them.
    if (!server_) GTEST_SKIP() << "CUPS cannot run on this machine, printing not tested: " << why_not_;
    // Each test's queue writes into a file named after the test, so one test's output never
    // satisfies another's FileExists check.
    output_ = server_->Folder() + "out/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pdf";
    std::string error;
    ASSERT_TRUE(server_->AddFileQueue(queue_, output_, error)) << error;
  }

  static test::TestCupsServer* server_;
  static std::string why_not_;
  const std::string queue_ = "LumoraTest";
  std::string output_;
  test::TempDir dir_;
};

test::TestCupsServer* CupsPrintTest::server_ = nullptr;
std::string CupsPrintTest::why_not_;

TEST_F(CupsPrintTest, PrintsAPdfToTheQueueAndKeepsItsState) {
  const std::string pdf = dir_.path() + "doc.pdf";
  test::WriteFile(pdf, test::MakePdf("Lumora print test"));
  const std::string data_dir = dir_.path() + "data";
  std::string err;
  EXPECT_EQ(test::RunProgram({kProgram, "-print-to", queue_, "-print-settings", "noscale", "-silent",
                              "-exit-when-done", "-data-dir", data_dir, pdf},
                             &err),
            0)
      << err;
  ASSERT_TRUE(FileExists(output_));
  EXPECT_NE(PdfText(output_).find("Lumora print test"), std::string::npos);
  std::string state = test::ReadFile(data_dir + "/pdf-print.state");
  EXPECT_NE(state.find("result=completed"), std::string::npos) << state;
}

TEST_F(CupsPrintTest, ReportsAnUnknownPrinter) {
  const std::string pdf = dir_.path() + "doc.pdf";
  test::WriteFile(pdf, test::MakePdf("x"));
  std::string err;
  // An unknown queue exits with 4 before printing, so no output file is written.
  EXPECT_EQ(test::RunProgram({kProgram, "-print-to", "NoSuchQueue", pdf}, &err), 4);
  EXPECT_NE(err.find("impressora não encontrada: NoSuchQueue"), std::string::npos) << err;
  EXPECT_FALSE(FileExists(output_));
}

TEST_F(CupsPrintTest, NoscaleCropsAndFitShrinksALargePage) {
  // An A3 page whose text lies outside the A4 area unless it is scaled down.
  const std::string pdf = dir_.path() + "a3.pdf";
  // At 842 by 1191 points the page is A3; text at x 640 and y 1120 lies past A4's 595 by 842, so
  // it survives only if the page is scaled.
  test::WriteFile(pdf, test::MakePdf("Far corner", 842, 1191, 640, 1120));
  for (const std::string settings : {"noscale", "fit"}) {
    // Removes the previous iteration's file so each setting is judged on its own output.
    std::filesystem::remove(output_);
    std::string err;
    ASSERT_EQ(test::RunProgram({kProgram, "-print-to", queue_, "-print-settings", settings, pdf}, &err), 0) << err;
    ASSERT_TRUE(FileExists(output_)) << settings;
    bool seen = PdfText(output_).find("Far corner") != std::string::npos;
    // noscale crops the page and loses the text; fit shrinks it and keeps it.
    EXPECT_EQ(seen, settings == "fit") << settings;
  }
}

TEST_F(CupsPrintTest, AJobThatDoesNotFinishInTimeIsCancelled) {
  // A disabled queue keeps its jobs pending.
  ASSERT_EQ(test::RunProgram({"/usr/sbin/cupsdisable", "-h", server_->Socket(), queue_}), 0);
  const std::string pdf = dir_.path() + "doc.pdf";
  test::WriteFile(pdf, test::MakePdf("x"));
  ::setenv("LUMORA_PDF_PRINT_WAIT_MS", "300", 1);
  std::string err;
  int code = test::RunProgram({kProgram, "-print-to", queue_, pdf}, &err);
  ::unsetenv("LUMORA_PDF_PRINT_WAIT_MS");
  EXPECT_EQ(code, 7);
  EXPECT_NE(err.find("não terminou a tempo e foi cancelado"), std::string::npos) << err;
  std::string pending;
  // lpstat's listing is sent to stderr, the stream RunProgram captures, with the socket passed as
  // $0; an empty listing means the cancelled job left nothing pending.
  test::RunProgram({"/bin/sh", "-c", "/usr/bin/lpstat -h \"$0\" -o >&2", server_->Socket()}, &pending);
  EXPECT_EQ(pending, "");
  EXPECT_FALSE(FileExists(output_));
}

TEST_F(CupsPrintTest, ThePrintQueuePrintsThroughTheProgram) {
  const std::string pdf = dir_.path() + "123_Temp.pdf";
  test::WriteFile(pdf, test::MakePdf("Queued through Lumora"));
  test::LogRecorder log;
  {
    // The block ends the queue's life before the log lines are checked, so every line it writes is
    // already recorded.
    TPrintQueue queue(kProgram, queue_);
    queue.SetOnLog([&](const std::string& m) { log.Add(m); });
    queue.Start();
    queue.SetPrintSettings("noscale");
    queue.AddToQueue(pdf);
    ASSERT_TRUE(log.WaitFor("Impressão concluída: " + pdf));
  }
  for (const auto& line : log.Lines()) {
    // A successful run must log no error, failure or timeout line.
    EXPECT_EQ(line.rfind("Erro", 0), std::string::npos) << line;
    EXPECT_EQ(line.find("com erro"), std::string::npos) << line;
    EXPECT_EQ(line.find("Timeout"), std::string::npos) << line;
  }
  ASSERT_TRUE(FileExists(output_));
  EXPECT_NE(PdfText(output_).find("Queued through Lumora"), std::string::npos);
  // After a completed print the queue deletes the source PDF.
  EXPECT_FALSE(FileExists(pdf));
}

}  // namespace
}  // namespace lumora
