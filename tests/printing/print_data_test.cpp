/*
 * Tests how Base64 documents in print requests are decoded and how they travel into the print
 * queue. CleanBase64Text drops everything up to the first comma, plus line breaks and spaces, and
 * DecodeBase64 then decodes the cleaned text whole. TBase64Text decodes the raw request text in
 * pieces, and the tests hold it to the same bytes and the same error messages as the whole decode.
 * SaveBase64ToFile writes the decoded bytes to a new numbered _Temp file. PrintRequest reads the
 * request's members through a reader callback, checks them in order and saves the file in the
 * Impressao folder under the exe dir. It then hands the file to the context's TPrintQueue and
 * reports every refusal through send_error.
 */
#include "printing/print_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include "platform/paths.h"
#include "printing/print_queue.h"
#include "printing/printing_support.h"
#include "support/test_support.h"

namespace lumora {
namespace {

struct CleanCase {
  const char* in;
  const char* out;
};

class CleanBase64TextTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanBase64TextTest, RemovesBreaksBlanksAndHeader) {
  EXPECT_EQ(CleanBase64Text(GetParam().in), GetParam().out);
}

// Only text up to the first comma is dropped, so "a,b,c" gives "b,c" and "," gives "". A leading
// tab is kept, so it fails later at decoding.
INSTANTIATE_TEST_SUITE_P(Cases, CleanBase64TextTest,
                         ::testing::Values(CleanCase{"QUJD", "QUJD"},
                                           CleanCase{"data:application/pdf;base64,QUJD", "QUJD"},
                                           CleanCase{"QU\r\nJD\n", "QUJD"}, CleanCase{" Q U J D ", "QUJD"},
                                           CleanCase{"data:application/pdf; base64,\r\nQU JD", "QUJD"},
                                           CleanCase{"QU,JD", "JD"}, CleanCase{"a,b,c", "b,c"},
                                           CleanCase{"\tQUJD", "\tQUJD"}, CleanCase{"", ""}, CleanCase{",", ""}));

struct DecodeCase {
  const char* in;
  const char* out;  // nullptr: refused with `error`
  const char* error;
};

class DecodeBase64Test : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBase64Test, DecodesStandardBase64) {
  const DecodeCase& c = GetParam();
  if (c.out) {
    EXPECT_EQ(DecodeBase64(c.in), c.out);
  } else {
    // The message is compared exactly, including the 1-based position of the bad character: in
    // "Zm!v" the '!' is at position 3.
    try {
      DecodeBase64(c.in);
      FAIL() << "accepted " << c.in;
    } catch (const EBase64Error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// Missing padding is accepted ("Zm9vYg" gives "foob"), while a five-character group and misplaced
// '=' are size errors. The '-' and '_' characters are refused, and so is a tab. Data after padding
// is reported at the first '=', position 3 of "Zm==Zm9v".
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBase64Test,
    ::testing::Values(DecodeCase{"", "", nullptr}, DecodeCase{"Zg==", "f", nullptr},
                      DecodeCase{"Zm8=", "fo", nullptr}, DecodeCase{"Zm9v", "foo", nullptr},
                      DecodeCase{"Zm9vYg==", "foob", nullptr}, DecodeCase{"Zm9vYmE=", "fooba", nullptr},
                      DecodeCase{"Zm9vYmFy", "foobar", nullptr}, DecodeCase{"Zm9vYg", "foob", nullptr},
                      DecodeCase{"/+8=", "\xff\xef", nullptr},
                      DecodeCase{"Zm!v", nullptr, "Caractere inválido no texto Base64 na posição 3."},
                      DecodeCase{"Zm9v-_", nullptr, "Caractere inválido no texto Base64 na posição 5."},
                      DecodeCase{"Zm9v\tYmF", nullptr, "Caractere inválido no texto Base64 na posição 5."},
                      DecodeCase{"Zg===", nullptr, "Texto Base64 com tamanho inválido."},
                      DecodeCase{"Zm9vY", nullptr, "Texto Base64 com tamanho inválido."},
                      DecodeCase{"Zg=", nullptr, "Texto Base64 com tamanho inválido."},
                      DecodeCase{"Zm==Zm9v", nullptr, "Caractere inválido no texto Base64 na posição 3."}));

TEST(DecodeBase64Test, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 254, 255 and 256 leave 2, 0 and 1 bytes over a multiple of 3, so each padding form
  // round-trips.
  for (size_t len : {size_t{254}, size_t{255}, size_t{256}}) {
    EXPECT_EQ(DecodeBase64(test::EncodeBase64(all.substr(0, len))), all.substr(0, len));
  }
}

// A document decoded piece by piece, straight from the request's text, is
// the one decoded whole from the cleaned text: for sizes around the piece
// size, with line breaks and blanks anywhere, and with the same errors at the
// same positions.
std::string DecodeInPieces(const std::string& text, size_t piece, std::vector<size_t>* sizes = nullptr) {
  std::string out;
  // Each decoded piece must be at most piece bytes long; sizes records the pieces so callers can
  // count them.
  TBase64Text(text, true).Decode(
      [&](const char* bytes, size_t n) {
        EXPECT_LE(n, piece);
        if (sizes) sizes->push_back(n);
        out.append(bytes, n);
      },
      piece);
  return out;
}

// Breaks the text with "\r\n" every `every` characters and a blank after
// every `blank`-th character.
std::string Scatter(const std::string& text, size_t every, size_t blank) {
  // Zero turns either insertion off. With every 3 and blank 2, "abcdef" becomes "ab c\r\nd ef
  // \r\n": a space after each 2nd character and a line break after each 3rd.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (blank && i % blank == blank - 1) out += ' ';
    if (every && i % every == every - 1) out += "\r\n";
  }
  return out;
}

TEST(Base64TextTest, PiecesMakeTheWholeDocument) {
  std::string all;
  // The bytes vary with i, and because 131 is odd, each run of 256 covers every byte value.
  for (int i = 0; i < 3 * 4096 + 7; ++i) all += static_cast<char>((i * 131 + 7) & 0xFF);
  constexpr size_t kPiece = 4096;
  // The lengths sit on and beside multiples of the 4096-byte piece size.
  for (size_t len : {size_t{1}, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece - 1, 2 * kPiece, 2 * kPiece + 2,
                     3 * kPiece + 7}) {
    const std::string doc = all.substr(0, len);
    const std::string base64 = test::EncodeBase64(doc);
    // The last form puts "\r\n" before the final character, splitting any padding from the rest of
    // the text.
    struct Form {
      const char* name;
      std::string text;
    } forms[] = {
        {"plain", base64},
        {"lines of 76", Scatter(base64, 76, 0)},
        {"data URL, blanks", "data:application/pdf;base64,\r\n" + Scatter(base64, 64, 7) + " \n"},
        {"padding broken by a line", Scatter(base64, base64.size() - 1, 0)},
    };
    for (const Form& f : forms) {
      std::vector<size_t> sizes;
      EXPECT_EQ(DecodeInPieces(f.text, kPiece, &sizes), doc) << len << " " << f.name;
      // The number of pieces must be the length divided by kPiece, rounded up: 4097 bytes gives 2.
      EXPECT_EQ(sizes.size(), (len + kPiece - 1) / kPiece) << len << " " << f.name;
      // DecodedSize must report the document's length for the raw, uncleaned text too.
      EXPECT_EQ(TBase64Text(f.text, true).DecodedSize(), len) << len << " " << f.name;
    }
  }
}

TEST(Base64TextTest, ErrorsAreThoseOfTheCleanedText) {
  const std::string good = test::EncodeBase64(std::string(5000, 'x'));
  const std::string texts[] = {
      "QU*D", "data:,\r\nQU JD*", "Zm9v\r\nYm!y", "Zg==\r\n=", "Zm9vY", "Z g =", "Zm==Zm9v", "\tZm9v",
      "Zm9v\tYmF", "=", "====", "Zm9v-_",
      // A bad character after the first piece, behind line breaks.
      Scatter(good.substr(0, 4000) + "#" + good.substr(4000), 76, 0),
  };
  for (const std::string& text : texts) {
    // The expected message comes from the whole decode of the cleaned text; the ASSERT makes sure
    // every text here really is refused.
    std::string expected;
    try {
      DecodeBase64(CleanBase64Text(text));
    } catch (const EBase64Error& e) {
      expected = e.what();
    }
    ASSERT_FALSE(expected.empty()) << text;
    try {
      // A 16-byte piece size makes most of these texts span several pieces before the error is
      // reached.
      DecodeInPieces(text, 16);
      ADD_FAILURE() << "accepted " << text;
    } catch (const EBase64Error& e) {
      EXPECT_EQ(e.what(), expected) << text;
    }
  }
}

TEST(Base64TextTest, BadCharacterFoundAtEveryPlaceOfAGroup) {
  // Groups of four characters are decoded at once: a character outside the
  // alphabet at any place of any group, in a plain text and in one broken
  // by line breaks and blanks, is reported at its place in the cleaned text.
  const std::string good = test::EncodeBase64(std::string(60, 'y'));  // 80 characters
  // Positions 0 to 23 cover every place of the first six groups of four.
  for (size_t at = 0; at < 24; ++at) {
    std::string bad = good;
    bad[at] = '*';
    // Positions are 1-based in the cleaned text, so at 0 yields "posição 1".
    const std::string expected = "Caractere inválido no texto Base64 na posição " + std::to_string(at + 1) + ".";
    // Scattering moves the bad character further along in the raw text, but the reported position
    // must not change.
    for (const std::string& text : {bad, Scatter(bad, 5, 3)}) {
      try {
        // Groups yield 3 bytes each and 7 is not a multiple of 3, so piece ends fall partway
        // through groups.
        DecodeInPieces(text, 7);
        ADD_FAILURE() << "accepted " << text;
      } catch (const EBase64Error& e) {
        EXPECT_EQ(e.what(), expected) << text;
      }
    }
  }
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The names are sorted so comparisons do not depend on the order the directory lists them in.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SaveBase64ToFileTest, WritesANewTempFile) {
  test::TempDir dir;
  // dir.path() ends with a separator, which is why it equals ExtractFilePath. The name is a number
  // of up to seven digits with no leading zero, followed by "_Temp." and the extension.
  std::string path = SaveBase64ToFile("Zm9vYmFy", dir.path(), "pdf");
  EXPECT_EQ(ExtractFilePath(path), dir.path());
  EXPECT_TRUE(std::regex_match(ExtractFileName(path), std::regex("(0|[1-9][0-9]{0,6})_Temp\\.pdf")))
      << path;
  EXPECT_EQ(test::ReadFile(path), "foobar");
}

TEST(SaveBase64ToFileTest, NeverOverwritesAnExistingFile) {
  test::TempDir dir;
  test::WriteFile(dir.path() + "5_Temp.pdf", "someone else's");
  // The first two draws give the taken name 5; the third, 9999999 + 7, gives 7. next reaching 3
  // shows every draw was used and the taken file was left as it was.
  std::vector<uint32_t> draws{5, 5, 9999999 + 7};
  size_t next = 0;
  std::string path = SaveBase64ToFile("Zm9v", dir.path(), "pdf", [&] { return draws.at(next++); });
  EXPECT_EQ(path, dir.path() + "7_Temp.pdf");
  EXPECT_EQ(next, 3u);
  EXPECT_EQ(test::ReadFile(dir.path() + "5_Temp.pdf"), "someone else's");
  EXPECT_EQ(test::ReadFile(path), "foo");
}

TEST(SaveBase64ToFileTest, GivesUpWhenEveryNameIsTaken) {
  test::TempDir dir;
  test::WriteFile(dir.path() + "1_Temp.pdf", "x");
  // The draw always names the existing file, so the call must give up with runtime_error instead
  // of looping, and write nothing.
  EXPECT_THROW(SaveBase64ToFile("Zm9v", dir.path(), "pdf", [] { return 1u; }), std::runtime_error);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"1_Temp.pdf"});
}

TEST(SaveBase64ToFileTest, BadOrEmptyDocumentsWriteNothing) {
  test::TempDir dir;
  // Empty and invalid text are refused as EBase64Error, and a missing folder as runtime_error;
  // none of them leaves a file behind.
  EXPECT_THROW(SaveBase64ToFile("", dir.path(), "pdf"), EBase64Error);
  EXPECT_THROW(SaveBase64ToFile("Zm!v", dir.path(), "pdf"), EBase64Error);
  EXPECT_THROW(SaveBase64ToFile("Zm9v", dir.path() + "no/such/folder/", "pdf"), std::runtime_error);
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

// The print request with a member reader over a map, as the router's reader
// behaves: a missing member throws its message.
class PrintRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // PrintFolder resolves under the exe dir, so pointing it at the temp folder keeps the print
    // folder inside it.
    SetExeDirForTesting(dir_.path());
    // The empty program and library files exist only so the presence checks pass.
    test::WriteFile(dir_.path() + "SumatraPDF.exe", "");
    test::WriteFile(dir_.path() + "libmupdf.dll", "");
    queue_ = std::make_unique<TPrintQueue>(dir_.path() + "SumatraPDF.exe", "Printer1");
    queue_->SetOnLog([this](const std::string& m) { queue_log_.Add(m); });
    ctx_.printer = "Printer1";
    ctx_.queue = queue_.get();
    ctx_.send_error = [this](const std::string& m) { errors_.push_back(m); };
    ctx_.log = [this](const std::string& m) { service_log_.push_back(m); };
  }
  void TearDown() override {
    queue_.reset();
    // The override is cleared because dir_ is removed once the fixture is gone.
    SetExeDirForTesting("");
  }

  std::string Run(const std::map<std::string, std::string>& fields) {
    return PrintRequest(
        [&](const std::string& name, std::string&) -> std::string_view {
          auto it = fields.find(name);
          if (it == fields.end()) throw std::runtime_error("Campo " + name + " nao encontrado.");
          return it->second;
        },
        ctx_);
  }

  // The temporary documents in the print folder.
  std::vector<std::string> TempFiles() {
    std::vector<std::string> out;
    // The print folder may not exist yet, in which case there are no temporary files to list.
    if (!std::filesystem::exists(PrintFolder())) return out;
    for (const auto& n : FilesIn(PrintFolder())) {
      if (n.find("_Temp.") != std::string::npos) out.push_back(n);
    }
    return out;
  }

  test::TempDir dir_;
  test::LogRecorder queue_log_;
  std::unique_ptr<TPrintQueue> queue_;
  TPrintContext ctx_;
  std::vector<std::string> errors_;
  std::vector<std::string> service_log_;
};

// Both are built once, and every request test here reuses them.
const std::string kPdf = test::MakePdf("Lumora");
const std::string kPdf64 = test::EncodeBase64(kPdf);

std::map<std::string, std::string> Valid() { return {{"type", "print"}, {"data", kPdf64}, {"file_type", "pdf"}}; }

// nullopt removes the member; any other value replaces it in the valid request.
std::map<std::string, std::string> With(std::string key, std::optional<std::string> value) {
  auto m = Valid();
  if (value) {
    m[key] = *value;
  } else {
    m.erase(key);
  }
  return m;
}

struct RequestCase {
  const char* name;
  std::map<std::string, std::string> fields;
  std::vector<std::string> errors;
};

// Lets gtest name a failing case by its name instead of dumping its bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class PrintRequestErrorTest : public PrintRequestTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(PrintRequestErrorTest, AnswersTheErrorAndQueuesNothing) {
  // Every refusal returns an empty path, writes no temp file and adds nothing to the queue's log.
  EXPECT_EQ(Run(GetParam().fields), "");
  EXPECT_EQ(errors_, GetParam().errors);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_TRUE(queue_log_.Lines().empty());
}

// type must be exactly "print" and file_type exactly "pdf", with case counting. data that is blank
// after trimming counts as not filled in. Only a missing file_type gets the prefix "Erro ao
// imprimir: ". A conversion failure sends two answers, its own message and then "Arquivo
// convertido não localizado."; in "JVBE!i0x" the '!' is position 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintRequestErrorTest,
    ::testing::Values(
        RequestCase{"MissingType", With("type", std::nullopt), {"Campo type nao encontrado."}},
        RequestCase{"WrongType", With("type", "PRINT"), {"Campo type diferente de print."}},
        RequestCase{"MissingData", With("data", std::nullopt), {"Campo data nao encontrado."}},
        RequestCase{"EmptyData", With("data", ""), {"Campo \"data\" não foi preenchido."}},
        RequestCase{"BlankData", With("data", "  \r\n\t "), {"Campo \"data\" não foi preenchido."}},
        RequestCase{"UpperCaseFileType", With("file_type", "PDF"), {"Tipo do arquivo inválido. Valor permitido [pdf]"}},
        RequestCase{"MissingFileType", With("file_type", std::nullopt),
                    {"Erro ao imprimir: Campo file_type nao encontrado."}},
        RequestCase{"BadBase64", With("data", "JVBE!i0x"),
                    {"Erro na conversão do arquivo: Caractere inválido no texto Base64 na posição 5.",
                     "Arquivo convertido não localizado."}},
        RequestCase{"OnlyAHeader", With("data", "data:application/pdf;base64,"),
                    {"Erro na conversão do arquivo: O documento não contém dados.",
                     "Arquivo convertido não localizado."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrintRequestTest, ConversionErrorsAreAlsoLogged) {
  Run(With("data", "JVBE!i0x"));
  // Only the conversion message is logged, not the second answer that follows it.
  EXPECT_EQ(service_log_,
            std::vector<std::string>{"Erro na conversão do arquivo: Caractere inválido no texto Base64 na posição 5."});
}

TEST_F(PrintRequestTest, EmptyPrinterSettingIsRefusedBeforeAnyFile) {
  ctx_.printer = "";
  Run(Valid());
  EXPECT_EQ(errors_, std::vector<std::string>{"Impressora não definida."});
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PrintRequestTest, MissingProgramOrLibraryIsRefused) {
  // The program is checked first: with only the library gone the library is named, and with both
  // gone only the program is.
  std::filesystem::remove(dir_.path() + "libmupdf.dll");
  Run(Valid());
  EXPECT_EQ(errors_, std::vector<std::string>{"libmupdf.dll não localizado."});
  std::filesystem::remove(dir_.path() + "SumatraPDF.exe");
  errors_.clear();
  Run(Valid());
  EXPECT_EQ(errors_, std::vector<std::string>{"SumatraPDF não localizado."});
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(PrintRequestTest, AValidRequestQueuesTheDocumentWithoutAnswer) {
  // After a valid request the queue's print settings read back as "noscale", even though "fit" was
  // set here.
  queue_->SetPrintSettings("fit");
  // A data-URL header and line breaks every 76 characters, as browsers send.
  std::string wrapped = "data:application/pdf;base64,";
  for (size_t i = 0; i < kPdf64.size(); i += 76) wrapped += kPdf64.substr(i, 76) + "\r\n";
  std::string file = Run(With("data", wrapped));

  EXPECT_TRUE(errors_.empty());
  ASSERT_FALSE(file.empty());
  // The saved file goes into the Impressao folder under the exe dir.
  EXPECT_EQ(ExtractFilePath(file), dir_.path() + "Impressao/");
  EXPECT_TRUE(std::regex_match(ExtractFileName(file), std::regex("[0-9]{1,7}_Temp\\.pdf"))) << file;
  EXPECT_EQ(test::ReadFile(file), kPdf);
  EXPECT_EQ(queue_->PrintSettings(), "noscale");
  // The request answers nothing; the queue's single log line is all that shows the document was
  // queued.
  EXPECT_EQ(queue_log_.Lines(), std::vector<std::string>{"Arquivo adicionado na fila: " + file});
}

TEST_F(PrintRequestTest, EverythingUpToTheFirstCommaIsDropped) {
  // "JVBERi0x" is valid Base64 itself, yet it is dropped because it comes before the comma.
  std::string file = Run(With("data", "JVBERi0x," + kPdf64));
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(test::ReadFile(file), kPdf);
}

TEST_F(PrintRequestTest, WithoutARunningQueueTheFileStaysAndTheErrorIsAnswered) {
  // The file has already been saved when the missing queue is found, so it stays in the folder.
  ctx_.queue = nullptr;
  Run(Valid());
  EXPECT_EQ(errors_, std::vector<std::string>{"Erro ao imprimir: Fila de impressão não está em execução."});
  EXPECT_EQ(TempFiles().size(), 1u);
}

// A full queue refuses the document before anything is written; the refusal
// is answered once and logged, and names the bound that was reached.
TEST_F(PrintRequestTest, AFullQueueRefusesTheDocument) {
  const std::string held = dir_.path() + "held.pdf";
  test::WriteFile(held, std::string(700 * 1024, 'h'));
  struct Case {
    const char* name;
    TPrintQueue::TLimits limits;
    std::string reply;
  } cases[] = {
      {"jobs", {1, uint64_t{64} << 20}, "Fila de impressão cheia: limite de 1 documentos atingido (max_print_jobs)."},
      {"bytes", {8, uint64_t{1} << 20},
       "Fila de impressão cheia: o documento passaria do limite de 1 MiB (max_print_mib)."},
  };
  // The 700 KiB held file already fills the jobs limit of 1. In the bytes case, 700 KiB plus the
  // 400 KiB document is 1100 KiB, which passes the 1 MiB (1024 KiB) limit.
  queue_->AddToQueue(held);  // the queue is not started: the file stays held
  ASSERT_EQ(queue_->HeldJobs(), 1u);
  for (const Case& c : cases) {
    queue_->SetLimits(c.limits);
    errors_.clear();
    service_log_.clear();
    std::map<std::string, std::string> fields = With("data", test::EncodeBase64(std::string(400 * 1024, 'd')));
    EXPECT_EQ(Run(fields), "") << c.name;
    EXPECT_EQ(errors_, std::vector<std::string>{c.reply}) << c.name;
    EXPECT_EQ(service_log_, std::vector<std::string>{"Impressão recusada. " + c.reply}) << c.name;
    EXPECT_TRUE(TempFiles().empty()) << c.name;
  }
  // Room again: the same document is taken.
  queue_->SetLimits({8, uint64_t{2} << 20});
  errors_.clear();
  EXPECT_NE(Run(With("data", test::EncodeBase64(std::string(400 * 1024, 'd')))), "");
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(queue_->HeldJobs(), 2u);
}

TEST(PrintFolderTest, EmptyingRemovesEverythingInside) {
  test::TempDir dir;
  SetExeDirForTesting(dir.path());
  // The null callback is accepted; the call creates the folder when it is missing.
  EmptyPrintFolder(nullptr);  // makes it when missing
  ASSERT_TRUE(std::filesystem::is_directory(dir.path() + "Impressao"));
  test::WriteFile(PrintFolder() + "123_Temp.pdf", "left behind");
  std::filesystem::create_directories(PrintFolder() + "sub/deeper");
  test::WriteFile(PrintFolder() + "sub/deeper/x", "x");
  test::WriteFile(dir.path() + "beside.pdf", "not ours");
  std::vector<std::string> log;
  // Files and nested folders are all removed, a file beside the folder is left alone, and nothing
  // is logged.
  EmptyPrintFolder([&](const std::string& line) { log.push_back(line); });
  EXPECT_TRUE(FilesIn(PrintFolder()).empty());
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(test::ReadFile(dir.path() + "beside.pdf"), "not ours");
  SetExeDirForTesting("");
}

}  // namespace
}  // namespace lumora
