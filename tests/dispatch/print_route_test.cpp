// Route "/print" through the router: the refusals with their wire texts, the
// settings and install-tree checks, and accepted documents reaching the
// service's print queue (a fake printing program records what it gets).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/service_fixture.h"
#include "platform/codepage.h"
#include "wire/json_writer.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::Eventually;

// The fake printing program: call N writes its arguments to args.N (one per
// line) and a copy of the PDF (its last argument) to printed.N.
constexpr const char* kFakeProgram = R"SH(#!/bin/sh
here="$(dirname "$0")"
n=$(( $(cat "$here/count" 2>/dev/null || echo 0) + 1 ))
echo $n > "$here/count"
for a in "$@"; do printf '%s\n' "$a"; last="$a"; done > "$here/args.tmp"
cp "$last" "$here/printed.tmp"
mv "$here/printed.tmp" "$here/printed.$n"
mv "$here/args.tmp" "$here/args.$n"
)SH";

std::string Base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? abc[v & 63] : '=';
  }
  return out;
}

// A document long enough to span several 76-character Base64 lines.
const std::string kDocument = "%PDF-1.4\n% lumora route test " + std::string(150, 'x') + "\n%%EOF\n";

std::string Request(const std::string& data, const std::string& file_type = "pdf") {
  return TJsonWriter().Add("route", "/print").Add("type", "print").Add("data", data).Add("file_type", file_type).ToString();
}

std::string Error(const std::string& text) { return FormatErrorMessage(text); }


class PrintRouteTest : public test::ServiceDmTest {
 protected:
  PrintRouteTest() {
    const std::string program = dir_.path() + "SumatraPDF.exe";
    test::WriteFile(program, kFakeProgram);
    ::chmod(program.c_str(), 0755);
    test::WriteFile(dir_.path() + "libmupdf.dll", "library");
    service_->iniConfig().WriteString("sitef", "printer", "Caixa 1 \"fiscal\"");
    // A service without a listener ends: it gets its TLS files and a port.
    std::filesystem::copy(test::StageDir() + "Certificado", dir_.path() + "Certificado",
                          std::filesystem::copy_options::recursive);
    service_->iniConfig().WriteInteger("sitef", "server_port", test::FreeTcpPort());
    service_->iniConfig().WriteString("sitef", "listen_address", "127.0.0.1");
  }
  ~PrintRouteTest() override {
    if (started_) {
      bool stopped = false;
      service_->ServiceStop(stopped);
    }
  }

  // Starts the service (its listener and its print queue).
  void StartService() {
    service_->ServiceStart(started_);
    ASSERT_TRUE(started_);
    ASSERT_NE(service_->PrintQueue(), nullptr);
  }

  std::vector<std::string> Send(const std::string& message) {
    size_t before = channel_.Sent().size();
    Dm().RouteTargeting(message, &channel_);
    std::vector<std::string> sent = channel_.Sent();
    return std::vector<std::string>(sent.begin() + before, sent.end());
  }

  // The temporary documents in the service's print folder.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> out;
    if (!fs::exists(dir_.path() + "Impressao")) return out;
    for (const auto& e : fs::directory_iterator(dir_.path() + "Impressao"))
      if (e.path().filename().string().find("_Temp.") != std::string::npos) out.push_back(e.path().string());
    return out;
  }

  // Waits for the fake program's call n; its arguments and printed bytes.
  bool WaitPrinted(int n, std::vector<std::string>& args, std::string& printed) {
    const std::string args_file = dir_.path() + "args." + std::to_string(n);
    if (!Eventually([&] { return fs::exists(args_file); })) return false;
    std::istringstream in(test::ReadFile(args_file));
    args.clear();
    for (std::string line; std::getline(in, line);) args.push_back(line);
    printed = test::ReadFile(dir_.path() + "printed." + std::to_string(n));
    return true;
  }

  bool started_ = false;
};

struct RefusalCase {
  const char* name;
  std::string message;
  std::vector<std::string> replies;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PrintRouteRefusalTest : public PrintRouteTest, public ::testing::WithParamInterface<RefusalCase> {};

// Refused requests answer with their texts and leave no file behind.
TEST_P(PrintRouteRefusalTest, AnswersTheRefusal) {
  StartService();
  EXPECT_EQ(Send(GetParam().message), GetParam().replies);
  EXPECT_TRUE(TempFiles().empty());
}

const std::string kOk = Base64(kDocument);

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintRouteRefusalTest,
    ::testing::Values(
        RefusalCase{"WrongType", R"({"route":"/print","type":"imprimir","data":"QUJD","file_type":"pdf"})",
                    {Error("Campo type diferente de print.")}},
        RefusalCase{"NoType", R"({"route":"/print","data":"QUJD","file_type":"pdf"})",
                    {Error("Campo type nao encontrado.")}},
        RefusalCase{"BlankData", Request(" \r\n\t "), {Error("Campo \"data\" não foi preenchido.")}},
        RefusalCase{"EmptyData", Request(""), {Error("Campo \"data\" não foi preenchido.")}},
        RefusalCase{"NoData", R"({"route":"/print","type":"print","file_type":"pdf"})",
                    {Error("Campo data nao encontrado.")}},
        RefusalCase{"UpperCaseType", Request(kOk, "PDF"), {Error("Tipo do arquivo inválido. Valor permitido [pdf]")}},
        RefusalCase{"OtherType", Request(kOk, "png"), {Error("Tipo do arquivo inválido. Valor permitido [pdf]")}},
        RefusalCase{"NoFileType", R"({"route":"/print","type":"print","data":"QUJD"})",
                    {Error("Erro ao imprimir: Campo file_type nao encontrado.")}},
        // A conversion that leaves no file is answered twice.
        RefusalCase{"NotBase64", Request("QU*D"),
                    {Error("Erro na conversão do arquivo: Caractere inválido no texto Base64 na posição 3."),
                     Error("Arquivo convertido não localizado.")}},
        RefusalCase{"NothingDecoded", Request("data:application/pdf;base64,"),
                    {Error("Erro na conversão do arquivo: O documento não contém dados."),
                     Error("Arquivo convertido não localizado.")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrintRouteTest, WireTextsAreEscaped) {
  StartService();
  EXPECT_EQ(Send(Request("  ")),
            std::vector<std::string>{R"({"type":"error","message":"Campo \"data\" n\u00E3o foi preenchido."})"});
}

TEST_F(PrintRouteTest, ConversionErrorIsLogged) {
  StartService();
  Send(Request("QU*D"));
  EXPECT_NE(LogText().find(Utf8ToAnsi("] Erro na conversão do arquivo: Caractere inválido no texto Base64 na posição 3.")),
            std::string::npos)
      << LogText();
}

// The install tree and the settings are checked before anything is written,
// the printer first, then the program, then its library.
TEST_F(PrintRouteTest, RefusesWithoutPrinterProgramOrLibrary) {
  StartService();
  struct Case {
    const char* name;
    std::function<void()> break_it;  // cumulative
    std::string reply;
  } cases[] = {
      {"no library", [&] { fs::remove(dir_.path() + "libmupdf.dll"); }, "libmupdf.dll não localizado."},
      {"no program", [&] { fs::remove(dir_.path() + "SumatraPDF.exe"); }, "SumatraPDF não localizado."},
      {"no printer", [&] { service_->iniConfig().WriteString("sitef", "printer", ""); }, "Impressora não definida."},
  };
  for (const Case& c : cases) {
    c.break_it();
    EXPECT_EQ(Send(Request(kOk)), std::vector<std::string>{Error(c.reply)}) << c.name;
    EXPECT_TRUE(TempFiles().empty()) << c.name;
  }
}

// The printer setting is read at every request: a printer named after start
// lets requests through again.
TEST_F(PrintRouteTest, PrinterSettingIsReadPerRequest) {
  service_->iniConfig().WriteString("sitef", "printer", "");
  EXPECT_EQ(Send(Request(kOk)), std::vector<std::string>{Error("Impressora não definida.")});
  service_->iniConfig().WriteString("sitef", "printer", "Caixa");
  // The queue is not running (service not started): the file stays on disk.
  EXPECT_EQ(Send(Request(kOk)),
            std::vector<std::string>{Error("Erro ao imprimir: Fila de impressão não está em execução.")});
  ASSERT_EQ(TempFiles().size(), 1u);
  EXPECT_EQ(test::ReadFile(TempFiles()[0]), kDocument);
}

struct AcceptCase {
  const char* name;
  std::string data;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class PrintRouteAcceptTest : public PrintRouteTest, public ::testing::WithParamInterface<AcceptCase> {};

// Accepted documents get no answer; the printing program gets the decoded
// bytes, the printer named at start and "noscale", and the file is removed.
TEST_P(PrintRouteAcceptTest, DocumentReachesTheQueue) {
  StartService();
  EXPECT_TRUE(Send(Request(GetParam().data)).empty());
  std::vector<std::string> args;
  std::string printed;
  ASSERT_TRUE(WaitPrinted(1, args, printed));
  EXPECT_EQ(printed, kDocument);
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
            (std::vector<std::string>{"-print-to", "Caixa 1 \"fiscal\"", "-print-settings", "noscale"}));
  EXPECT_TRUE(std::regex_match(args[8], std::regex(dir_.path() + "Impressao/[0-9]{1,7}_Temp\\.pdf"))) << args[8];
  EXPECT_TRUE(Eventually([&] { return TempFiles().empty(); }));
  EXPECT_TRUE(channel_.Sent().empty());
}

std::string WithLineBreaks(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += 76) out += text.substr(i, 76) + "\r\n";
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintRouteAcceptTest,
    ::testing::Values(AcceptCase{"Plain", kOk},
                      AcceptCase{"DataUrlAndLineBreaks", "data:application/pdf;base64," + WithLineBreaks(kOk)},
                      AcceptCase{"BlanksAround", "  \r\n" + kOk + " \n"},
                      // Everything up to the first comma goes, even inside the data.
                      AcceptCase{"CommaInsideTheData", "QUJDRA==," + kOk}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrintRouteTest, QueueLinesReachTheServiceLog) {
  StartService();
  EXPECT_TRUE(Send(Request(kOk)).empty());
  std::vector<std::string> args;
  std::string printed;
  ASSERT_TRUE(WaitPrinted(1, args, printed));
  const std::string done = Utf8ToAnsi("] [Impressora] Impressão concluída: " + args[8]);
  EXPECT_TRUE(Eventually([&] { return LogText().find(done) != std::string::npos; })) << LogText();
  EXPECT_NE(LogText().find("] [Impressora] Arquivo adicionado na fila: " + args[8]), std::string::npos);
}

}  // namespace
}  // namespace lumora
