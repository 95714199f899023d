/*
 * Tests the line and file types that store numbered key-value records as "NNN-SSS = value" text. A
 * line parses into identifier, sequence, value and key, and the file keeps its lines sorted by key
 * with at most one line per key. Writing to disk always uses CRLF line ends, and loading accepts
 * several line-end styles and byte-order marks. A failed read or write raises EKaCliSiTefArquivo
 * or std::runtime_error with fixed messages. Disk access goes through TempDir, ReadFile and
 * WriteFile.
 */
#include "tef/base/KaCliSiTefClass_arquivo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/test_support.h"

namespace lumora {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Prefixes the byte-order mark for the chosen order and turns each ASCII char into two bytes, with
// the zero byte first for big-endian and second for little-endian; "A" big-endian gives FE FF,
// then '\0', then 'A'.
std::string Utf16(const std::string& ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (big_endian) out += '\0';
    out += c;
    if (!big_endian) out += '\0';
  }
  return out;
}

TEST(Linha, Keys) {
  struct Case {
    int id, seq;
    const char* key;
  } cases[] = {{0, 0, "000-000"}, {29, 1, "029-001"}, {999, 999, "999-999"}, {1234, 5, "1234-005"}, {1, 1234, "001-123"}};
  // Each number is padded to at least three digits. A wide identifier keeps all its digits (1234
  // gives "1234-"), while a wide sequence keeps only its first three (1234 gives "-123").
  for (const auto& c : cases) EXPECT_EQ(TKaCliSiTefLinha::FormatarChave(c.id, c.seq), c.key);
}

TEST(Linha, Parsing) {
  struct Case {
    const char* line;
    int id, seq;
    const char* value;
    const char* key;
  } cases[] = {
      {"009-000 = 0", 9, 0, "0", "009-000"},
      {"009-000 =", 9, 0, "", "009-000"},
      {"abc", 0, 0, "", ""},
      {"1234-005 = X", 1234, 5, "X", "1234-005"},
      {"12-3 = X", 0, 0, "X", "12-3"},
      {"029-001 = \"A = B\"", 29, 1, "\"A = B\"", "029-001"},
      {"001-000 =  ", 1, 0, " ", "001-000"},
      {"899-103 = 1050", 899, 103, "1050", "899-103"},
  };
  // A key not in the numeric form, such as "12-3", is kept as the key but gives 0 for both
  // numbers, and "abc" with no separator gives no key at all. The value is everything after "= ",
  // so inner " = " and quotes stay, and "001-000 =  " keeps a single blank. Linha() always returns
  // the input text unchanged.
  for (const auto& c : cases) {
    TKaCliSiTefLinha l;
    l.SetLinha(c.line);
    EXPECT_EQ(l.Identificacao(), c.id) << c.line;
    EXPECT_EQ(l.Sequencia(), c.seq) << c.line;
    EXPECT_EQ(l.Informacao().AsString(), c.value) << c.line;
    EXPECT_EQ(l.Chave(), c.key) << c.line;
    EXPECT_EQ(l.Linha(), c.line) << c.line;
  }
}

TEST(Linha, EmptyLineHasNoKey) {
  // A default-constructed line has neither text nor key.
  TKaCliSiTefLinha l;
  EXPECT_EQ(l.Linha(), "");
  EXPECT_EQ(l.Chave(), "");
}

TEST(Arquivo, SortedWithoutDuplicates) {
  // GravaInformacao inserts in key order and replaces an existing key. Add returns false for a
  // line whose key is already present, even when only the letter case of the value differs.
  // Writing an empty value through the key string removes the line, so 002-000 becomes first.
  TKaCliSiTefArquivo a;
  a.GravaInformacao(2, 0, "A");
  a.GravaInformacao(1, 0, "B");
  a.GravaInformacao(1, 0, "C");  // replaces B
  a.GravaInformacao(29, 2, "y");
  a.GravaInformacao(29, 1, "x");
  EXPECT_EQ(a.Text(), "001-000 = C\r\n002-000 = A\r\n029-001 = x\r\n029-002 = y\r\n");
  EXPECT_FALSE(a.Add("002-000 = A"));
  EXPECT_FALSE(a.Add("002-000 = a"));  // case-insensitive equality
  EXPECT_EQ(a.Count(), 4);
  a.GravaInformacao("001-000", "");
  EXPECT_EQ(a.Conteudo().front(), "002-000 = A");
}

TEST(Arquivo, ReadsMissingFieldAsOneBlank) {
  // A missing field reads as one blank, which converts to 0 both as an integer and as a date.
  TKaCliSiTefArquivo a;
  a.GravaInformacao(3, 0, "18923");
  EXPECT_EQ(a.LeInformacao(3, 0).AsString(), "18923");
  TKaCliSiTefInformacao& missing = a.LeInformacao(4, 0);
  EXPECT_EQ(missing.AsString(), " ");
  EXPECT_EQ(missing.AsInteger(), 0);
  EXPECT_EQ(missing.AsDate(), 0);
  // The same shared object is returned; a change by the caller does not
  // survive the next read.
  TKaCliSiTefInformacao& again = a.LeInformacao(3, 0);
  // Every read refills one shared object from the stored line, so edits made through the returned
  // reference are lost on the next read.
  EXPECT_EQ(&again, &missing);
  again.SetAsString("tampered");
  EXPECT_EQ(a.LeInformacao(3, 0).AsString(), "18923");
}

TEST(Arquivo, KeyMatchIsExactPrefixWithSeparator) {
  // "0010-000" and "001-0001" both begin with the text "001-000" but must not match key 001-000.
  // Lookup therefore needs the key to be followed by the separator. Clearing key 001-000 leaves
  // only those two lines.
  TKaCliSiTefArquivo a;
  a.Add("0010-000 = wrong");
  a.Add("001-0001 = wrong");
  a.GravaInformacao(1, 0, "right");
  EXPECT_EQ(a.LeInformacao(1, 0).AsString(), "right");
  a.GravaInformacao(1, 0, "");
  EXPECT_EQ(a.Count(), 2);
}

TEST(Arquivo, LinhaIndex) {
  TKaCliSiTefArquivo a;
  a.GravaInformacao(10, 0, "REDE");
  // Linha(index) rejects indexes below zero as well as past the end.
  EXPECT_EQ(a.Linha(0).Identificacao(), 10);
  EXPECT_THROW(a.Linha(1), std::out_of_range);
  EXPECT_THROW(a.Linha(-1), std::out_of_range);
}

TEST(Arquivo, RoundTripThroughDisk) {
  TempDir dir;
  TKaCliSiTefArquivo a;
  a.GravaInformacao(0, 0, "CRT");
  a.GravaInformacao(29, 1, "\"Cart\xE3o\"");  // Windows-1252 byte kept as is
  a.GravaInformacao(3, 0, "1000");
  // Both flush modes must write identical sorted CRLF bytes. Loading into b replaces its earlier
  // 005-000 line, so only the file's lines remain.
  for (bool flush : {false, true}) {
    const std::string path = dir.path() + (flush ? "f.tef" : "n.tef");
    a.GravarArquivo(path, flush);
    EXPECT_EQ(ReadFile(path), "000-000 = CRT\r\n003-000 = 1000\r\n029-001 = \"Cart\xE3o\"\r\n");
    TKaCliSiTefArquivo b;
    b.GravaInformacao(5, 0, "old");
    b.LeArquivo(path);
    EXPECT_EQ(b.Conteudo(), a.Conteudo());
  }
}

TEST(Arquivo, LoadingNormalisesLineEndsAndEncodings) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"crlf", "002-000 = A\r\n001-000 = B\r\n002-000 = A\r\n"},
      {"lf", "002-000 = A\n001-000 = B\n"},
      {"cr-no-final", "002-000 = A\r001-000 = B"},
      {"utf8-bom", "\xEF\xBB\xBF" "002-000 = A\r\n001-000 = B\r\n"},
      {"utf16le-bom", Utf16(std::string("002-000 = A\r\n001-000 = B"), false)},
      {"utf16be-bom", Utf16(std::string("002-000 = A\r\n001-000 = B\r\n"), true)},
  };
  // Every encoding must give the same two sorted lines: the repeated 002-000 in the CRLF case
  // collapses into one, a final line with no terminator is kept, BOMs are stripped, and UTF-16 is
  // converted.
  for (const auto& c : cases) {
    const std::string path = dir.path() + c.name;
    WriteFile(path, c.bytes);
    TKaCliSiTefArquivo a;
    a.LeArquivo(path);
    ASSERT_EQ(a.Count(), 2) << c.name;
    EXPECT_EQ(a.Linha(0).Linha(), "001-000 = B") << c.name;
    EXPECT_EQ(a.Linha(1).Linha(), "002-000 = A") << c.name;
  }
  // A UTF-8 file with a BOM has its two-byte sequence stored as the single byte expected on the
  // check below.
  WriteFile(dir.path() + "acc", "\xEF\xBB\xBF" "001-000 = Jo\xC3\xA3o\r\n");
  TKaCliSiTefArquivo a;
  a.LeArquivo(dir.path() + "acc");
  EXPECT_EQ(a.LeInformacao(1, 0).AsString(), "Jo\xE3o");
}

TEST(Arquivo, MissingFileRaisesAndLeavesTheListEmpty) {
  TempDir dir;
  TKaCliSiTefArquivo a;
  a.GravaInformacao(1, 0, "x");
  const std::string path = dir.path() + "nada.tef";
  try {
    a.LeArquivo(path);
    FAIL() << "no exception";
  } catch (const EKaCliSiTefArquivo& e) {
    EXPECT_EQ(std::string(e.what()), "Arquivo: \r\n" + path + "\r\nnão encontrado");
  }
  // The list is emptied even though the read failed, so the earlier 001-000 line is gone.
  EXPECT_EQ(a.Count(), 0);
}

TEST(Arquivo, SpecialFilesAreRefusedWithoutBlocking) {
  TempDir dir;
  const std::string fifo = dir.path() + "KaCliSiTef_CliSiTef_001.tef";
  // Opening a FIFO for reading blocks until a writer appears. LeArquivo must refuse it with the
  // read error instead of waiting, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TKaCliSiTefArquivo a;
  try {
    a.LeArquivo(fifo);
    FAIL() << "no exception";
  } catch (const EKaCliSiTefArquivo& e) {
    EXPECT_EQ(std::string(e.what()), "Erro ao ler o arquivo:\r\n" + fifo);
  }
}

TEST(Arquivo, WriteToMissingFolderRaises) {
  TempDir dir;
  TKaCliSiTefArquivo a;
  // The plain write raises std::runtime_error, while the safe write raises the file exception
  // type.
  EXPECT_THROW(a.GravarArquivo(dir.path() + "no/such/f.tef", true), std::runtime_error);
  EXPECT_THROW(a.GravarArquivoSeguro(dir.path() + "no/such/f.tef"), EKaCliSiTefArquivo);
}

TEST(Arquivo, SafeWriteNeverOverwritesWhenAskedNotTo) {
  TempDir dir;
  TKaCliSiTefArquivo a;
  a.GravaInformacao(1, 0, "new");
  const std::string path = dir.path() + "b.tef";
  WriteFile(path, "001-000 = old\r\n");
  // With overwrite false and the target present, the safe write returns false and leaves the old
  // bytes. With overwrite true, it replaces them.
  EXPECT_FALSE(a.GravarArquivoSeguro(path, false));
  EXPECT_EQ(ReadFile(path), "001-000 = old\r\n");
  EXPECT_TRUE(a.GravarArquivoSeguro(path, true));
  EXPECT_EQ(ReadFile(path), "001-000 = new\r\n");
  // No temporary file is left behind.
  int files = 0;
  // Counts the directory entries; the cast to void only marks the loop variable as used.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace lumora
