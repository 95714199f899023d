// The settings reader: any file reads without failing; a write of one key
// reads back and keeps every other value of the file as it was.
#include <unistd.h>

#include <fstream>
#include <map>

#include "fuzz_support.h"
#include "platform/ini_file.h"
#include "platform/paths.h"

namespace {

// The section names of a file as a reader sees them: the text between '['
// and the first ']' of a line, blanks around it dropped.
std::vector<std::string> SectionNames(const std::string& text) {
  std::vector<std::string> names;
  for (std::string line : lumora::fuzz::SplitInput(text, '\n', 4096)) {
    size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos || line[a] != '[') continue;
    size_t close = line.find(']', a);
    if (close == std::string::npos) continue;
    std::string name = line.substr(a + 1, close - a - 1);
    size_t s = name.find_first_not_of(" \t\r\n"), e = name.find_last_not_of(" \t\r\n");
    names.push_back(s == std::string::npos ? "" : name.substr(s, e - s + 1));
  }
  return names;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string FilePath() {
  // tmpfs where there is one: every write of the reader flushes to disk.
  static const std::string path = (lumora::DirectoryExists("/dev/shm") ? std::string("/dev/shm/") : lumora::TempDir()) +
                                  "lumora-ini-fuzz-" + std::to_string(getpid()) + ".ini";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  const std::string text = fuzz::AsText(data, size);
  const std::string path = FilePath();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

  TIniFile ini(path);
  const std::vector<std::string> sections = SectionNames(text);
  std::map<std::pair<std::string, std::string>, std::string> before;
  for (const std::string& section : sections) {
    if (!ini.SectionExists(section)) __builtin_trap();
    for (const std::string& key : ini.ReadSection(section)) {
      before.emplace(std::make_pair(section, key), ini.ReadString(section, key, "\x01"));
      (void)ini.ReadInteger(section, key, 7);
      (void)ini.ReadBool(section, key, true);
    }
  }
  if (!ini.ReadString("sitef", "\x02 no such key", "def").empty() && ini.ValueExists("sitef", "\x02 no such key"))
    __builtin_trap();

  const std::string section = sections.empty() ? "sitef" : sections.back();
  ini.WriteString(section, "fuzzkey", "fuzz value");
  if (ini.ReadString(section, "fuzzkey", "") != "fuzz value") __builtin_trap();
  for (const auto& [where, value] : before) {
    if (Lower(where.first) == Lower(section) && Lower(where.second) == "fuzzkey") continue;
    if (ini.ReadString(where.first, where.second, "\x01") != value) __builtin_trap();
  }
  unlink(path.c_str());
  return 0;
}
