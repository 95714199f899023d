// Replays files through one fuzz target's entry point, for the normal and
// sanitizer builds: fuzz_replay <target> <file or folder>... Folders are
// read one level deep; a missing one counts as empty. A fault in the target
// aborts the program, so the CTest test fails.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct FuzzTarget {
  const char* name;
  int (*run)(const uint8_t*, size_t);
};

#include "fuzz_registry.inc"

int Replay(const FuzzTarget& target, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::printf("%s: %s (%zu bytes)\n", target.name, file.c_str(), bytes.size());
  std::fflush(stdout);
  // A copy of exactly the input's size, so a read past its end is a read
  // past an allocation.
  std::vector<uint8_t> input(bytes.begin(), bytes.end());
  target.run(input.data(), input.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_replay <target> <file or folder>...\n");
    return 2;
  }
  const FuzzTarget* target = nullptr;
  for (const FuzzTarget& t : kFuzzTargets)
    if (std::strcmp(t.name, argv[1]) == 0) target = &t;
  if (!target) {
    std::fprintf(stderr, "fuzz_replay: no target %s\n", argv[1]);
    return 2;
  }
  int count = 0;
  for (int i = 2; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) count += Replay(*target, f);
    } else if (std::filesystem::is_regular_file(p, ec)) {
      count += Replay(*target, p);
    }
  }
  // Empty input, too: every target must take it.
  static const uint8_t kNothing = 0;
  target->run(&kNothing, 0);
  std::printf("%s: %d inputs replayed\n", target->name, count);
  return 0;
}
