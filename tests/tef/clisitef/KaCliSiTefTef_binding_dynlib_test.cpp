// The platform's dynamic loading as the CliSiTef driver uses it.
#include <gtest/gtest.h>

#include "clisitef_fixture.h"
#include "platform/dynlib.h"

namespace lumora::test {
namespace {

// Each failure returns null or false, and fills the error string where one is passed. For a
// missing file the message contains the path itself. A null handle or an empty path is refused the
// same way.
TEST(CliSiTefDynLib, FailuresReportTheLoadersReason) {
  std::string erro;
  EXPECT_EQ(LoadLibraryPath("/nao/existe/CliSiTef32I.dll", &erro), nullptr);
  EXPECT_NE(erro.find("/nao/existe/CliSiTef32I.dll"), std::string::npos);
  erro.clear();
  EXPECT_EQ(LoadLibraryPath("", &erro), nullptr);
  EXPECT_FALSE(erro.empty());
  erro.clear();
  EXPECT_FALSE(FreeLibraryHandle(nullptr, &erro));
  EXPECT_FALSE(erro.empty());
  EXPECT_EQ(ExportAddress(nullptr, "x"), nullptr);
  EXPECT_EQ(ModuleHandleByPath(""), nullptr);
  EXPECT_EQ(ModuleHandleByPath("/nao/existe/CliSiTef32I.dll"), nullptr);
}

TEST(CliSiTefDynLib, LoadLookUpAndRelease) {
  const std::string caminho = TestLibDir() + "CliSiTef32I.dll";
  std::string erro;
  LibHandle h = LoadLibraryPath(caminho, &erro);
  ASSERT_NE(h, nullptr) << erro;
  // Loading by full path and then asking for the module by that path gives the same handle, so
  // both refer to one loaded image.
  EXPECT_EQ(ModuleHandleByPath(caminho), h);
  EXPECT_NE(ExportAddress(h, "VerificaPresencaPinPad", &erro), nullptr);
  EXPECT_EQ(ExportAddress(h, "NaoExportada", &erro), nullptr);
  EXPECT_NE(erro.find("NaoExportada"), std::string::npos);

  // Binding one export takes one reference; a missing export takes none.
  EXPECT_NE(LoadExport(caminho, "ConfiguraIntSiTefInterativoEx"), nullptr);
  // The library in the partial folder loads but lacks this export, so the call returns null and
  // the error names the export.
  EXPECT_EQ(LoadExport(TestLibPartialDir() + "CliSiTef32I.dll", "VerificaPresencaPinPad", &erro), nullptr);
  EXPECT_NE(erro.find("VerificaPresencaPinPad"), std::string::npos);
  EXPECT_EQ(LoadExport("/nao/existe/CliSiTef32I.dll", "X", &erro), nullptr);

  // Two releases are needed: one for LoadLibraryPath and one for the reference the successful
  // LoadExport above left behind.
  EXPECT_TRUE(FreeLibraryHandle(h));
  EXPECT_TRUE(FreeLibraryHandle(ModuleHandleByPath(caminho)));  // the reference of LoadExport
}

}  // namespace
}  // namespace lumora::test
