// Configuration, refusal before configuration, the PIN-pad entry points and
// misuse of the loop's arguments.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include "platform/file_version.h"
#include "sim_fixture.h"

namespace lumora::test {
namespace {

// Names of the symbols an ELF64 shared object defines in its dynamic table.
std::set<std::string> DefinedDynamicSymbols(const std::string& image) {
  // Walks the section headers and, for each SHT_DYNSYM section with the standard entry size, reads
  // its symbols and looks their names up in the string table section named by sh_link. Undefined
  // (imported) and unnamed symbols are skipped. An image that is too short, is not ELF or is
  // 32-bit gives an empty set.
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  // Returns a zeroed header when entry i would lie past the end of the image. That header has type
  // SHT_NULL, so an out-of-range index is skipped rather than read.
  auto section = [&](size_t i) {
    Elf64_Shdr sh{};
    const size_t at = eh.e_shoff + i * eh.e_shentsize;
    if (at + sizeof sh <= image.size()) std::memcpy(&sh, image.data() + at, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM || sh.sh_entsize != sizeof(Elf64_Sym)) continue;
    const Elf64_Shdr strtab = section(sh.sh_link);
    for (size_t k = 0; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      // Stops at the first symbol whose entry would run past the end of the image.
      if (sh.sh_offset + (k + 1) * sizeof sym > image.size()) break;
      std::memcpy(&sym, image.data() + sh.sh_offset + k * sizeof sym, sizeof sym);
      if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0) continue;
      if (strtab.sh_offset + sym.st_name >= image.size()) continue;
      names.insert(std::string(image.data() + strtab.sh_offset + sym.st_name));
    }
  }
  return names;
}

struct ConfigCase {
  const char* server;
  const char* store;
  const char* terminal;
  int32_t expected;
};

TEST(SimConfiguration, ResultCodesAndRefusalUntilConfigured) {
  // 1 means the server is empty, blank or null. 2 means the store is empty or null. 3 means the
  // terminal is null, empty, six or nine characters long, while eight pass. A ;-separated server
  // list and a four-digit store are accepted.
  const ConfigCase cases[] = {
      {"", "00000000", "AG000101", 1},          {"   ", "00000000", "AG000101", 1},
      {nullptr, "00000000", "AG000101", 1},     {"127.0.0.1", "", "AG000101", 2},
      {"127.0.0.1", nullptr, "AG000101", 2},    {"127.0.0.1", "00000000", "AG0001", 3},
      {"127.0.0.1", "00000000", "AG0001011", 3}, {"127.0.0.1", "00000000", nullptr, 3},
      {"127.0.0.1", "00000000", "", 3},         {"sitef.local;10.0.0.2", "1234", "AG000101", 0},
  };
  SimHome home;
  LoadedSim sim;
  // One library serves every case, and the successful case comes last. Each failing case therefore
  // also proves that configuration stayed off, because the start after it gets -1. The final case
  // gets 10000, the value the command loop continues on.
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(std::string(c.server ? c.server : "(null)") + " / " + (c.store ? c.store : "(null)") + " / " +
                 (c.terminal ? c.terminal : "(null)"));
    EXPECT_EQ(sim.Configura(c.server, c.store, c.terminal, 0, "[];"), c.expected);
    const int32_t start = sim.Inicia(2, "1,00", "1", "20250101", "120000", "op", "");
    EXPECT_EQ(start, c.expected == 0 ? 10000 : -1);
  }
}

TEST(SimConfiguration, EveryFunctionIsRefusedBeforeConfiguration) {
  SimHome home;
  LoadedSim sim;
  EXPECT_EQ(sim.Inicia(2, "10,00", "1", "20250101", "120000", "op", ""), -1);
  int32_t command = 0, field = 0;
  int16_t minimum = 0, maximum = 0;
  std::vector<char> buffer(clisitef::kCommandBufferSize, '\0');
  EXPECT_EQ(sim.Continua(&command, &field, &minimum, &maximum, buffer.data(), clisitef::kCommandBufferSize, 0), -1);
  EXPECT_EQ(sim.Finaliza(1, "1", "20250101", "120000", ""), -1);
  EXPECT_EQ(sim.FinalizaTransacao(1, "1", "20250101", "120000"), -1);
  char scratch[clisitef::kLeTrilha3ScratchSize] = {};
  EXPECT_EQ(sim.LeTrilha3(scratch), -1);
  char b1[clisitef::kLeCartaoDiretoBuffer1] = {}, b2[clisitef::kLeCartaoDiretoBuffer2] = {},
       b3[clisitef::kLeCartaoDiretoBuffer3] = {};
  EXPECT_EQ(sim.LeCartaoDiretoEx(b1, b2, b3, 0, 0), -1);
  // A failed configuration leaves it unconfigured as well.
  ASSERT_EQ(sim.ConfigureOk(), 0);
  ASSERT_EQ(sim.Configura("127.0.0.1", "", "AG000101", 0, ""), 2);
  EXPECT_EQ(sim.Inicia(2, "10,00", "1", "20250101", "120000", "op", ""), -1);
}

TEST(SimConfiguration, ForcedResultsFromTheSettings) {
  struct Case {
    const char* setting;
    int32_t configure;
    int32_t start;
  };
  // ConfigResult forces what configuring returns. 10 counts as a failure and leaves the library
  // unconfigured, while 4 and -1 do not. StartResult forces the start's return even though
  // configuration succeeded.
  const Case cases[] = {
      {"ConfigResult=10\n", 10, -1},  // a failure code: stays unconfigured
      {"ConfigResult=4\n", 4, 10000},  // not a failure: configured
      {"ConfigResult=-1\n", -1, 10000},
      {"StartResult=-4\n", 0, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // A fresh home and library for each case, so each setting is read on its own.
    SimHome home;
    home.WriteSettings(std::string("[Simulator]\n") + c.setting);
    LoadedSim sim;
    EXPECT_EQ(sim.ConfigureOk(), c.configure);
    EXPECT_EQ(sim.Inicia(2, "10,00", "1", "20250101", "120000", "op", ""), c.start);
  }
}

TEST(SimConfiguration, UnknownFunctionCodesGiveMinus3AndUndoNothing) {
  SimHome home;
  LoadedSim sim;
  ASSERT_EQ(sim.ConfigureOk(), 0);
  ASSERT_EQ(RunFunction(sim, {2, "10,00", "7001"}, Answers().Menu("1")).result, 0);
  ASSERT_EQ(sim.Pendentes("", ""), 1);
  // Rejected function codes return -3 at start. Unlike an accepted start, they must leave the
  // pending debit from document 7001 alone, so the count stays 1.
  for (int32_t code : {1, 111, 115, 199, 201, 299, 999, -1}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(sim.Inicia(code, "10,00", "7002", "20250101", "120000", "op", ""), -3);
  }
  EXPECT_EQ(sim.Pendentes("", ""), 1);
}

TEST(SimConfiguration, PinPadEntryPointsFollowTheSettings) {
  struct Case {
    int32_t presence;
    int32_t message_result;
  };
  // Presence is echoed as written. Only 1 lets the message and the card read succeed, while 0, -1
  // and 2 all give -21.
  for (const Case c : {Case{1, 0}, Case{0, -21}, Case{-1, -21}, Case{2, -21}}) {
    SCOPED_TRACE(c.presence);
    SimHome home;
    home.WriteSettings("[PinPad]\nPresence=" + std::to_string(c.presence) +
                       "\nCardId=0000098765\nCardIdText=Cliente Ouro\n");
    LoadedSim sim;
    // Answered before any configuration, from the settings file.
    EXPECT_EQ(sim.PresencaPinPad(), c.presence);
    EXPECT_EQ(sim.MensagemPinPad("** BOA VIAGEM **"), c.message_result);
    ASSERT_EQ(sim.ConfigureOk(), 0);
    char b1[clisitef::kLeCartaoDiretoBuffer1] = {}, b2[clisitef::kLeCartaoDiretoBuffer2] = {},
         b3[clisitef::kLeCartaoDiretoBuffer3] = {};
    // After configuration, a read with a pin pad fills b2 with CardId and b3 with CardIdText from
    // the settings.
    const int32_t read = sim.LeCartaoDiretoEx(b1, b2, b3, 0, 0);
    if (c.presence == 1) {
      EXPECT_EQ(read, 0);
      EXPECT_STREQ(b2, "0000098765");
      EXPECT_STREQ(b3, "Cliente Ouro");
    } else {
      EXPECT_EQ(read, -21);
    }
  }
}

TEST(SimConfiguration, SettingsChangesAreReadAtTheNextConfiguration) {
  SimHome home;
  LoadedSim sim;
  ASSERT_EQ(sim.ConfigureOk(), 0);
  EXPECT_EQ(sim.PresencaPinPad(), 1);
  home.WriteSettings("[PinPad]\nPresence=0\n");
  // The new file is not seen yet. Settings are reread only by the next configuration, as the
  // following lines show.
  EXPECT_EQ(sim.PresencaPinPad(), 1);
  ASSERT_EQ(sim.ConfigureOk(), 0);
  EXPECT_EQ(sim.PresencaPinPad(), 0);
}

TEST(SimConfiguration, Track3ReadsTheCardIdentificationThroughTheLoop) {
  SimHome home("[PinPad]\nCardId=0000054321\n");
  LoadedSim sim;
  ASSERT_EQ(sim.ConfigureOk(), 0);
  char scratch[clisitef::kLeTrilha3ScratchSize] = {'x', 'x', 'x', 'x'};
  // The Track 3 read starts a command loop (10000) instead of answering at once. The
  // identification arrives through Continua after two polls (command 23).
  ASSERT_EQ(sim.LeTrilha3(scratch), 10000);
  std::vector<char> buffer(clisitef::kCommandBufferSize, '\0');
  int32_t command = 0, field = 0, r = 10000, polls = 0;
  int16_t minimum = 0, maximum = 0;
  // Bounded at 100 steps, so a loop that never ends fails the test instead of hanging it.
  for (int i = 0; i < 100 && r == 10000; ++i) {
    r = sim.Continua(&command, &field, &minimum, &maximum, buffer.data(), clisitef::kCommandBufferSize, 0);
    if (r == 10000 && command == 23) ++polls;
  }
  EXPECT_EQ(r, 0);
  EXPECT_EQ(polls, 2);
  // The identification sits in the ten bytes after the first one.
  EXPECT_EQ(std::string(buffer.data()).substr(1, 10), "0000054321");
}

TEST(SimConfiguration, LoopArgumentsAreCheckedAndBuffersNeverOverrun) {
  SimHome home;
  LoadedSim sim;
  ASSERT_EQ(sim.ConfigureOk(), 0);
  int32_t command = 0, field = 0;
  int16_t minimum = 0, maximum = 0;
  std::vector<char> big(clisitef::kCommandBufferSize, '\0');
  // No function started yet.
  EXPECT_EQ(sim.Continua(&command, &field, &minimum, &maximum, big.data(), clisitef::kCommandBufferSize, 0), -20);

  ASSERT_EQ(sim.Inicia(2, "10,00", "8001", "20250101", "120000", "op", ""), 10000);
  // A null command pointer, a null buffer, or a size of zero or below is refused with -20. The
  // started function is not dropped by these refusals.
  EXPECT_EQ(sim.Continua(nullptr, &field, &minimum, &maximum, big.data(), clisitef::kCommandBufferSize, 0), -20);
  EXPECT_EQ(sim.Continua(&command, &field, &minimum, &maximum, nullptr, clisitef::kCommandBufferSize, 0), -20);
  EXPECT_EQ(sim.Continua(&command, &field, &minimum, &maximum, big.data(), 0, 0), -20);
  EXPECT_EQ(sim.Continua(&command, &field, &minimum, &maximum, big.data(), -5, 0), -20);

  // A small buffer gets a cut text and its terminator, nothing beyond. The
  // answer in it has no terminator within its size and is read up to it.
  char area[16];
  std::memset(area, 'A', sizeof area);
  const int32_t small = 8;
  // With size 8, the 38-character title is cut to 7 characters plus its terminator. Bytes 8 to 15
  // still holding 'A' show that nothing was written past the given size.
  EXPECT_EQ(sim.Continua(&command, &field, &minimum, &maximum, area, small, 0), 10000);
  EXPECT_EQ(command, 4);
  EXPECT_EQ(std::strlen(area), static_cast<size_t>(small - 1));
  EXPECT_EQ(std::string(area), std::string("Selecione a forma de captura do cartao").substr(0, small - 1));
  for (size_t i = small; i < sizeof area; ++i) EXPECT_EQ(area[i], 'A') << i;

  // The function is still there and goes on normally.
  EXPECT_EQ(sim.Continua(&command, &field, &minimum, &maximum, big.data(), clisitef::kCommandBufferSize, 0), 10000);
  EXPECT_EQ(command, 21);
  EXPECT_STREQ(big.data(), "1:Magnetico/Chip;2:Digitado;");
}

TEST(SimConfiguration, ExportsExactlyTheEntryPointsAndCarriesTheVersionNote) {
  // The library is staged under dll/ with a .dll name, yet its exports are read as an ELF64
  // dynamic table.
  EXPECT_EQ(std::string(CLISITEF_SIM_PATH), StageDir() + "dll/CliSiTef32I.dll");
  const std::set<std::string> expected(std::begin(clisitef::kEntryPoints), std::end(clisitef::kEntryPoints));
  // The defined exports must equal kEntryPoints exactly, so a missing entry point or any extra one
  // fails.
  EXPECT_EQ(DefinedDynamicSymbols(ReadFile(CLISITEF_SIM_PATH)), expected);
  auto version = ReadFileVersion(CLISITEF_SIM_PATH);
  ASSERT_TRUE(version.has_value());
  // The version note read from the file must format to the project version the build was given.
  EXPECT_EQ(FormatVersion(*version), LUMORA_PROJECT_VERSION);
}

}  // namespace
}  // namespace lumora::test
