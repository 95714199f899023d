/*
 * Tests reading a four-part version from an ELF note with owner "Lumora" and type 1. Small ELF
 * images are built in memory in either class and byte order, with notes reachable through a
 * section table or only a PT_NOTE program header, then written to a temporary folder and read back
 * by ReadFileVersion and GetFileVersion, which gives "Versão não encontrada" when nothing is read.
 * Further tests cover files that are not ELF, truncated or damaged images, lookup of bare names in
 * the executable's folder, and the rules of ParseVersion and IsNewerVersion.
 */
#include "platform/file_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/test_support.h"

namespace lumora {
namespace {

// Builds small ELF files with chosen notes, in either class and byte order,
// with the notes reachable through the section table or only through a
// program header.
struct ElfSpec {
  bool is64 = true;
  bool big_endian = false;
  bool sections = true;  // false: only a PT_NOTE program header
  struct Note {
    std::string owner;
    uint32_t type;
    std::vector<uint8_t> desc;
  };
  std::vector<Note> notes;
};

// Appends or overwrites unsigned integers of up to 8 bytes in the byte order chosen at
// construction; bytes is public so BuildElf can set header bytes directly.
class ElfWriter {
 public:
  explicit ElfWriter(bool big_endian) : be_(big_endian) {}
  std::string bytes;
  void Put(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
      int shift = be_ ? (width - 1 - i) * 8 : i * 8;
      bytes += static_cast<char>((v >> shift) & 0xFF);
    }
  }
  // Never grows the buffer, so the bytes at at through at + width - 1 must already exist.
  void PutAt(size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
      int shift = be_ ? (width - 1 - i) * 8 : i * 8;
      bytes[at + i] = static_cast<char>((v >> shift) & 0xFF);
    }
  }
  void Align4() {
    while (bytes.size() % 4) bytes += '\0';
  }

 private:
  bool be_;
};

// Packs the four 16-bit parts into 8 description bytes; Desc(1, 2, 3, 4) gives 01 00 02 00 03 00
// 04 00 in little endian.
std::vector<uint8_t> Desc(uint16_t a, uint16_t b, uint16_t c, uint16_t d, bool big_endian = false) {
  std::vector<uint8_t> out;
  for (uint16_t v : {a, b, c, d}) {
    if (big_endian) {
      out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v & 0xFF));
    } else {
      out.push_back(static_cast<uint8_t>(v & 0xFF));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  return out;
}

// Lays out the ELF header, then in segment-only mode one program header, then the notes aligned to
// 4, then either a name table and three section headers or nothing more, and patches the header
// offsets last, once they are known.
std::string BuildElf(const ElfSpec& spec) {
  ElfWriter w(spec.big_endian);
  const int word = spec.is64 ? 8 : 4;
  const size_t ehsize = spec.is64 ? 64 : 52;
  const size_t phentsize = spec.is64 ? 56 : 32;
  const size_t shentsize = spec.is64 ? 64 : 40;
  // The header is zero-filled first, so every field not set below reads as 0.
  w.bytes.assign(ehsize, '\0');
  w.bytes[0] = 0x7F;
  w.bytes[1] = 'E';
  w.bytes[2] = 'L';
  w.bytes[3] = 'F';
  // Class 2 is 64-bit, data encoding 2 is big endian, and byte 6 is ELF version 1.
  w.bytes[4] = spec.is64 ? 2 : 1;
  w.bytes[5] = spec.big_endian ? 2 : 1;
  w.bytes[6] = 1;
  w.PutAt(16, 2, 2);  // executable
  w.PutAt(20, 1, 4);
  w.PutAt(spec.is64 ? 52 : 40, ehsize, 2);

  size_t ph_at = 0;
  if (!spec.sections) {
    ph_at = w.bytes.size();
    w.bytes.append(phentsize, '\0');
  }
  w.Align4();
  const size_t notes_at = w.bytes.size();
  for (const auto& n : spec.notes) {
    // Each note is namesz, descsz and type as 4-byte words, then the owner with its terminator,
    // which namesz counts, padded to 4, then the description padded to 4.
    w.Put(n.owner.size() + 1, 4);
    w.Put(n.desc.size(), 4);
    w.Put(n.type, 4);
    w.bytes += n.owner;
    w.bytes += '\0';
    w.Align4();
    w.bytes.append(n.desc.begin(), n.desc.end());
    w.Align4();
  }
  const size_t notes_size = w.bytes.size() - notes_at;

  if (spec.sections) {
    const size_t strtab_at = w.bytes.size();
    // The explicit length 32 keeps the embedded zeros: ".note.lumora.version" starts at offset 1
    // and ".shstrtab" at 22, the name offsets used below.
    const std::string strtab = std::string("\0.note.lumora.version\0.shstrtab\0", 32);
    w.bytes += strtab;
    while (w.bytes.size() % 8) w.bytes += '\0';
    const size_t sh_at = w.bytes.size();
    // Three entries: index 0 stays all zero as the null section, 1 is the note section and 2 the
    // section name table.
    w.bytes.append(3 * shentsize, '\0');
    auto section = [&](int index, uint32_t name, uint32_t type, uint64_t offset, uint64_t size, uint64_t align) {
      size_t at = sh_at + index * shentsize;
      w.PutAt(at, name, 4);
      w.PutAt(at + 4, type, 4);
      w.PutAt(at + (spec.is64 ? 24 : 16), offset, word);
      w.PutAt(at + (spec.is64 ? 32 : 20), size, word);
      w.PutAt(at + (spec.is64 ? 48 : 32), align, word);
    };
    // Type 7 is SHT_NOTE and 3 is SHT_STRTAB.
    section(1, 1, 7, notes_at, notes_size, 4);
    section(2, 22, 3, strtab_at, strtab.size(), 1);
    // e_shoff, e_shentsize, e_shnum = 3 and e_shstrndx = 2 let a reader find the sections and
    // their names.
    w.PutAt(spec.is64 ? 40 : 32, sh_at, word);
    w.PutAt(spec.is64 ? 58 : 46, shentsize, 2);
    w.PutAt(spec.is64 ? 60 : 48, 3, 2);
    w.PutAt(spec.is64 ? 62 : 50, 2, 2);
  } else {
    // The program header covers the notes as both file and memory size with 4-byte alignment;
    // e_phoff, e_phentsize and e_phnum = 1 then point to it.
    w.PutAt(ph_at, 4, 4);  // PT_NOTE
    w.PutAt(ph_at + (spec.is64 ? 8 : 4), notes_at, word);
    w.PutAt(ph_at + (spec.is64 ? 32 : 16), notes_size, word);
    w.PutAt(ph_at + (spec.is64 ? 40 : 20), notes_size, word);
    w.PutAt(ph_at + (spec.is64 ? 48 : 28), 4, word);
    w.PutAt(spec.is64 ? 32 : 28, ph_at, word);
    w.PutAt(spec.is64 ? 54 : 42, phentsize, 2);
    w.PutAt(spec.is64 ? 56 : 44, 1, 2);
  }
  return w.bytes;
}

ElfSpec::Note VersionNote(uint16_t a, uint16_t b, uint16_t c, uint16_t d, bool be = false) {
  return {"Lumora", 1, Desc(a, b, c, d, be)};
}

struct ElfCase {
  const char* name;
  ElfSpec spec;
  const char* expected;  // nullptr: no version
};

// Lets test output name a case by its label instead of dumping its bytes.
void PrintTo(const ElfCase& c, std::ostream* os) { *os << c.name; }

class FileVersionElfTest : public ::testing::TestWithParam<ElfCase> {};

// In each case ReadFileVersion and GetFileVersion must agree: both give the formatted version, or
// neither finds one.
TEST_P(FileVersionElfTest, ReadsTheNoteOrNothing) {
  test::TempDir dir;
  const std::string path = dir.path() + "file";
  test::WriteFile(path, BuildElf(GetParam().spec));
  auto v = ReadFileVersion(path);
  if (GetParam().expected) {
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(FormatVersion(*v), GetParam().expected);
    EXPECT_EQ(GetFileVersion(path), GetParam().expected);
  } else {
    EXPECT_FALSE(v.has_value());
    EXPECT_EQ(GetFileVersion(path), "Versão não encontrada");
  }
}

ElfSpec Spec(bool is64, bool be, bool sections, std::vector<ElfSpec::Note> notes) {
  ElfSpec s;
  s.is64 = is64;
  s.big_endian = be;
  s.sections = sections;
  s.notes = std::move(notes);
  return s;
}

// Besides each class and byte order, the cases show that a note after another owner's note is
// still found, that the owner must match in full ("Lumor" and "Lumorb" fail), that type 2 is
// ignored, and that a 6-byte description is too short for four parts.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileVersionElfTest,
    ::testing::Values(
        ElfCase{"Elf64Little", Spec(true, false, true, {VersionNote(1, 2, 3, 4)}), "1.2.3.4"},
        ElfCase{"Elf64Big", Spec(true, true, true, {VersionNote(2, 1, 5, 30, true)}), "2.1.5.30"},
        ElfCase{"Elf32Little", Spec(false, false, true, {VersionNote(65535, 0, 7, 65534)}), "65535.0.7.65534"},
        ElfCase{"SegmentOnly", Spec(true, false, false, {VersionNote(3, 0, 0, 9)}), "3.0.0.9"},
        ElfCase{"AfterAnotherNote",
                Spec(true, false, true, {{"GNU", 3, std::vector<uint8_t>(20, 0xAB)}, VersionNote(1, 0, 0, 1)}),
                "1.0.0.1"},
        ElfCase{"NoNotes", Spec(true, false, true, {}), nullptr},
        ElfCase{"OtherOwner", Spec(true, false, true, {{"Lumorb", 1, Desc(1, 2, 3, 4)}}), nullptr},
        ElfCase{"OwnerPrefixOnly", Spec(true, false, true, {{"Lumor", 1, Desc(1, 2, 3, 4)}}), nullptr},
        ElfCase{"OtherType", Spec(true, false, true, {{"Lumora", 2, Desc(1, 2, 3, 4)}}), nullptr},
        ElfCase{"ShortDescription", Spec(true, false, true, {{"Lumora", 1, {1, 0, 2, 0, 3, 0}}}), nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileVersionTest, FilesThatAreNotElfHaveNoVersion) {
  test::TempDir dir;
  test::WriteFile(dir.path() + "empty", "");
  test::WriteFile(dir.path() + "text", "[sitef]\nversion=1.2.3.4\n");
  // Only the magic plus the class and byte-order bytes, far short of a full header.
  test::WriteFile(dir.path() + "short", "\x7f" "ELF\x02\x01");
  // "missing" is never created, and "" names the folder itself.
  for (const std::string name : {"empty", "text", "short", "missing", ""}) {
    EXPECT_FALSE(ReadFileVersion(dir.path() + name).has_value()) << name;
  }
  EXPECT_EQ(GetFileVersion(dir.path() + "missing"), "Versão não encontrada");
}

TEST(FileVersionTest, TruncatedOrDamagedFilesNeverCrash) {
  test::TempDir dir;
  const std::string whole = BuildElf(Spec(true, false, true, {VersionNote(1, 2, 3, 4)}));
  const std::string path = dir.path() + "cut";
  // Every prefix of a valid image is tried; a version read from any of them must still be the
  // right one.
  for (size_t len = 0; len < whole.size(); ++len) {
    test::WriteFile(path, whole.substr(0, len));
    auto v = ReadFileVersion(path);
    if (v) {
      EXPECT_EQ(FormatVersion(*v), "1.2.3.4") << len;
    }
  }
  // Every byte flipped in turn: whatever the answer, no crash.
  for (size_t at = 0; at < whole.size(); ++at) {
    std::string damaged = whole;
    damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
    test::WriteFile(path, damaged);
    (void)ReadFileVersion(path);
  }
}

// A name with no folder is resolved against the folder set by SetExeDirForTesting, which is
// cleared at the end so later tests are unaffected.
TEST(FileVersionTest, BareNamesAreLookedUpInTheExecutablesFolderFirst) {
  test::TempDir dir;
  test::WriteFile(dir.path() + "CliSiTef32I.dll", BuildElf(Spec(true, false, true, {VersionNote(8, 1, 0, 77)})));
  SetExeDirForTesting(dir.path());
  EXPECT_EQ(ResolveVersionFile("CliSiTef32I.dll"), dir.path() + "CliSiTef32I.dll");
  EXPECT_EQ(GetFileVersion("CliSiTef32I.dll"), "8.1.0.77");
  EXPECT_EQ(GetFileVersion("NoSuchLibrary.dll"), "Versão não encontrada");
  SetExeDirForTesting("");
}

struct ParseCase {
  const char* text;
  TFileVersion expected;
};

class ParseVersionTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersionTest, ReadsFourNumbers) {
  EXPECT_EQ(ParseVersion(GetParam().text), GetParam().expected) << GetParam().text;
}

// Up to four numbers are taken in order whatever text separates them, and extras are ignored; each
// keeps its low 16 bits (70000 - 65536 = 4464, 2147483647 gives 65535), numbers past the int range
// become 0, and leading zeros change nothing.
INSTANTIATE_TEST_SUITE_P(Cases, ParseVersionTest,
                         ::testing::Values(ParseCase{"1.2.3.4", {1, 2, 3, 4}}, ParseCase{"v3.1", {3, 1, 0, 0}},
                                           ParseCase{"3.1", {3, 1, 0, 0}}, ParseCase{"", {0, 0, 0, 0}},
                                           ParseCase{"Versão não encontrada", {0, 0, 0, 0}},
                                           ParseCase{"1.2.3.4.5", {1, 2, 3, 4}},
                                           ParseCase{" 10 - 20 x30y40z", {10, 20, 30, 40}},
                                           ParseCase{"70000.0.0.1", {4464, 0, 0, 1}},
                                           ParseCase{"2147483647.1", {65535, 1, 0, 0}},
                                           ParseCase{"2147483648.1", {0, 1, 0, 0}},
                                           ParseCase{"99999999999999999999.7", {0, 7, 0, 0}},
                                           ParseCase{"007.08.0.09", {7, 8, 0, 9}}));

struct CompareCase {
  const char* current;
  const char* announced;
  bool newer;
};

class NewerVersionTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(NewerVersionTest, ComparesMajorAndBuildOnly) {
  EXPECT_EQ(IsNewerVersion(std::string(GetParam().current), std::string(GetParam().announced)), GetParam().newer)
      << GetParam().current << " -> " << GetParam().announced;
}

INSTANTIATE_TEST_SUITE_P(Cases, NewerVersionTest,
                         ::testing::Values(CompareCase{"1.2.3.4", "1.2.3.5", true},
                                           CompareCase{"1.2.3.4", "2.0.0.0", false},
                                           CompareCase{"1.2.3.4", "1.9.9.4", false},
                                           CompareCase{"1.2.3.4", "0.5.5.9", false},
                                           CompareCase{"1.2.3.4", "1.0.0.5", true},
                                           CompareCase{"1.2.3.4", "1.2.3.4", false},
                                           CompareCase{"Versão não encontrada", "1.0.0.1", true},
                                           CompareCase{"1.0.0.0", "v3.1", false},
                                           CompareCase{"1.0.0.0", "3.1", false}));

}  // namespace
}  // namespace lumora
