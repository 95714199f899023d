/*
 * Finds the version note inside an ELF file and turns version text into numbers. ReadFileVersion
 * checks the ELF identification bytes. FindNoteAreas lists the note sections, or the note segments
 * when there are no sections. ScanNotes walks each area's records until one matches owner, type
 * and size. Every byte goes through ElfReader, whose reads fail instead of going past the end of
 * the file, and through Fields, which decodes in the file's byte order. GetFileVersion combines
 * path lookup, reading and formatting, while ParseVersion and IsNewerVersion work on the texts
 * that come back.
 */
#include "platform/file_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/paths.h"
#include "platform/strings.h"

namespace lumora {
namespace {

constexpr uint32_t kSectionNote = 7;  // SHT_NOTE
constexpr uint32_t kSegmentNote = 4;  // PT_NOTE
constexpr uint32_t kVersionNoteType = 1;
// sizeof counts the terminating NUL, so a match needs namesz 7 and compares that NUL as well,
// since note names include it.
constexpr char kVersionNoteOwner[] = "Lumora";
// A note area larger than this is not a note area of any sane file.
constexpr uint64_t kMaxNoteArea = 1 << 20;
// Caps the entry count of a header table, so shnum * shentsize stays at most 4096 * 65535 bytes.
constexpr unsigned kMaxHeaders = 4096;

// Reads exact byte ranges of an open file; every read is bounds-checked.
class ElfReader {
 public:
  // A file that fails to open or fstat, or is not a regular file, keeps size_ at 0, so every later
  // read of one or more bytes fails.
  explicit ElfReader(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~ElfReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  ElfReader(const ElfReader&) = delete;
  ElfReader& operator=(const ElfReader&) = delete;

  // Comparing len with size_ - offset, once offset <= size_ is known, avoids the overflow that
  // offset + len could hit. pread may return fewer bytes than asked, hence the loop; a zero return
  // or an error fails the whole read.
  bool Read(uint64_t offset, uint64_t len, std::vector<uint8_t>& out) const {
    if (fd_ < 0 || offset > size_ || len > size_ - offset) return false;
    out.resize(len);
    uint64_t done = 0;
    while (done < len) {
      ssize_t n = ::pread(fd_, out.data() + done, len - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Field access in the file's byte order.
struct Fields {
  bool big_endian = false;
  // Builds the value from the most significant byte down: for bytes 34 12 at `at` with width 2,
  // little endian takes b[at+1] then b[at], giving 0x1234. Callers keep at + width inside b.
  uint64_t Get(const std::vector<uint8_t>& b, size_t at, size_t width) const {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
      size_t idx = big_endian ? at + i : at + width - 1 - i;
      v = (v << 8) | b[idx];
    }
    return v;
  }
};

struct NoteArea {
  uint64_t offset, size, align;
};

// Each record is a 12-byte header (namesz, descsz, type), then the name padded to the alignment,
// then the descriptor padded likewise. With align 4 and namesz 7 the name takes 8 bytes, so the
// descriptor starts 20 bytes after the record start. A record that would run past the area ends
// the walk; the first matching record wins.
std::optional<TFileVersion> ScanNotes(const ElfReader& file, const Fields& f, const NoteArea& area) {
  if (area.size == 0 || area.size > kMaxNoteArea) return std::nullopt;
  std::vector<uint8_t> b;
  if (!file.Read(area.offset, area.size, b)) return std::nullopt;
  // Only an area alignment of exactly 8 pads to 8; 0, 1, 4 or any other value pads to 4.
  const uint64_t align = area.align == 8 ? 8 : 4;
  auto pad = [align](uint64_t n) { return (n + align - 1) / align * align; };
  uint64_t at = 0;
  while (at + 12 <= b.size()) {
    uint64_t namesz = f.Get(b, at, 4), descsz = f.Get(b, at + 4, 4), type = f.Get(b, at + 8, 4);
    uint64_t name_at = at + 12;
    // Testing namesz against b.size() first keeps pad(namesz) from overflowing, since the area
    // holds at most kMaxNoteArea bytes.
    if (namesz > b.size() || name_at + pad(namesz) > b.size()) break;
    uint64_t desc_at = name_at + pad(namesz);
    if (descsz > b.size() || desc_at + descsz > b.size()) break;
    if (type == kVersionNoteType && namesz == sizeof kVersionNoteOwner && descsz == 8 &&
        std::memcmp(&b[name_at], kVersionNoteOwner, sizeof kVersionNoteOwner) == 0) {
      TFileVersion v;
      // The descriptor is four 16-bit numbers in the file's byte order.
      v.major = static_cast<uint16_t>(f.Get(b, desc_at, 2));
      v.minor = static_cast<uint16_t>(f.Get(b, desc_at + 2, 2));
      v.release = static_cast<uint16_t>(f.Get(b, desc_at + 4, 2));
      v.build = static_cast<uint16_t>(f.Get(b, desc_at + 6, 2));
      return v;
    }
    at = desc_at + pad(descsz);
  }
  return std::nullopt;
}

// Note areas from the section table (what the linker keeps for every note
// section), else from the program headers (files stripped of sections).
std::vector<NoteArea> FindNoteAreas(const ElfReader& file, const Fields& f, const std::vector<uint8_t>& hdr,
                                    bool is64) {
  std::vector<NoteArea> areas;
  // The section-table offset, entry size and entry count sit at bytes 40, 58, 60 of a 64-bit
  // header and 32, 46, 48 of a 32-bit one.
  const uint64_t shoff = is64 ? f.Get(hdr, 40, 8) : f.Get(hdr, 32, 4);
  const uint64_t shentsize = f.Get(hdr, is64 ? 58 : 46, 2);
  const uint64_t shnum = f.Get(hdr, is64 ? 60 : 48, 2);
  const uint64_t min_sh = is64 ? 64 : 40;
  // An entry size below the standard one would put the fields read below outside their entry; a
  // zero offset or count means there is no section table.
  if (shoff != 0 && shnum > 0 && shnum <= kMaxHeaders && shentsize >= min_sh) {
    std::vector<uint8_t> sh;
    if (file.Read(shoff, shnum * shentsize, sh)) {
      for (uint64_t i = 0; i < shnum; ++i) {
        size_t at = static_cast<size_t>(i * shentsize);
        // A section entry holds its type at 4, then offset, size and alignment at 24, 32, 48
        // (64-bit) or 16, 20, 32 (32-bit).
        if (f.Get(sh, at + 4, 4) != kSectionNote) continue;
        if (is64) {
          areas.push_back({f.Get(sh, at + 24, 8), f.Get(sh, at + 32, 8), f.Get(sh, at + 48, 8)});
        } else {
          areas.push_back({f.Get(sh, at + 16, 4), f.Get(sh, at + 20, 4), f.Get(sh, at + 32, 4)});
        }
      }
    }
  }
  // Program headers are consulted only when no note section was found.
  if (!areas.empty()) return areas;
  const uint64_t phoff = is64 ? f.Get(hdr, 32, 8) : f.Get(hdr, 28, 4);
  const uint64_t phentsize = f.Get(hdr, is64 ? 54 : 42, 2);
  const uint64_t phnum = f.Get(hdr, is64 ? 56 : 44, 2);
  const uint64_t min_ph = is64 ? 56 : 32;
  if (phoff != 0 && phnum > 0 && phnum <= kMaxHeaders && phentsize >= min_ph) {
    std::vector<uint8_t> ph;
    if (file.Read(phoff, phnum * phentsize, ph)) {
      for (uint64_t i = 0; i < phnum; ++i) {
        size_t at = static_cast<size_t>(i * phentsize);
        // A program header entry holds its type at 0, then file offset, file size and alignment at
        // 8, 32, 48 (64-bit) or 4, 16, 28 (32-bit).
        if (f.Get(ph, at, 4) != kSegmentNote) continue;
        if (is64) {
          areas.push_back({f.Get(ph, at + 8, 8), f.Get(ph, at + 32, 8), f.Get(ph, at + 48, 8)});
        } else {
          areas.push_back({f.Get(ph, at + 4, 4), f.Get(ph, at + 16, 4), f.Get(ph, at + 28, 4)});
        }
      }
    }
  }
  return areas;
}

// One number of ParseVersion; `at` moves past the digits taken.
uint16_t NextNumber(const std::string& text, size_t& at) {
  while (at < text.size() && !std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  int64_t value = 0;
  bool overflow = false;
  bool any = false;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    any = true;
    if (!overflow) {
      value = value * 10 + (text[at] - '0');
      // Past INT32_MAX the digits are still consumed, so the next number starts after them, but
      // this one reads as 0.
      if (value > INT32_MAX) overflow = true;
    }
    ++at;
  }
  if (!any || overflow) return 0;
  // Keeps the low 16 bits: 70000 becomes 70000 - 65536 = 4464.
  return static_cast<uint16_t>(value & 0xFFFF);
}

}  // namespace

std::optional<TFileVersion> ReadFileVersion(const std::string& path) {
  ElfReader file(path);
  std::vector<uint8_t> hdr;
  // 52 bytes are the whole 32-bit header and cover the identification bytes of either class; a
  // 64-bit file is reread at 64 bytes once its class is known.
  if (!file.Read(0, 52, hdr)) return std::nullopt;  // the smaller (32-bit) header
  if (hdr[0] != 0x7F || hdr[1] != 'E' || hdr[2] != 'L' || hdr[3] != 'F') return std::nullopt;
  const bool is64 = hdr[4] == 2;
  // Byte 4 is the class (1 = 32-bit, 2 = 64-bit) and byte 5 the byte order (1 = little, 2 = big);
  // any other value rejects the file.
  if (hdr[4] != 1 && hdr[4] != 2) return std::nullopt;
  if (hdr[5] != 1 && hdr[5] != 2) return std::nullopt;
  if (is64 && !file.Read(0, 64, hdr)) return std::nullopt;
  Fields f;
  f.big_endian = hdr[5] == 2;
  // Areas are tried in table order, and the first one holding a matching note gives the result.
  for (const NoteArea& area : FindNoteAreas(file, f, hdr, is64)) {
    if (auto v = ScanNotes(file, f, area)) return v;
  }
  return std::nullopt;
}

// For example, major 1, minor 2, release 0, build 15 gives 1.2.0.15.
std::string FormatVersion(const TFileVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.release) + "." +
         std::to_string(v.build);
}

std::string ResolveVersionFile(const std::string& fileName) {
  // An empty name, or one containing '/', skips the search and is returned as given.
  if (fileName.empty() || fileName.find('/') != std::string::npos) return fileName;
  std::vector<std::string> dirs{ExeDir()};
  if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
    for (const std::string& d : Split(env, ':')) {
      if (!d.empty()) dirs.push_back(d);
    }
  }
  // The fixed system folders come last. The first folder where the file exists wins; otherwise the
  // bare name goes on unchanged, and open resolves it against the working directory.
  for (const char* d : {"/usr/local/lib", "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib"}) {
    dirs.push_back(d);
  }
  for (const std::string& d : dirs) {
    std::string candidate = IncludeTrailingPathDelimiter(d) + fileName;
    if (FileExists(candidate)) return candidate;
  }
  return fileName;
}

// A failed lookup, an unreadable file and a file without a note all end in kVersionNotFound.
std::string GetFileVersion(const std::string& fileName) {
  auto v = ReadFileVersion(ResolveVersionFile(fileName));
  return v ? FormatVersion(*v) : std::string(kVersionNotFound);
}

TFileVersion ParseVersion(const std::string& text) {
  size_t at = 0;
  TFileVersion v;
  v.major = NextNumber(text, at);
  v.minor = NextNumber(text, at);
  v.release = NextNumber(text, at);
  v.build = NextNumber(text, at);
  return v;
}

bool IsNewerVersion(const TFileVersion& current, const TFileVersion& announced) {
  return !(announced.major < current.major || announced.build <= current.build);
}

bool IsNewerVersion(const std::string& current, const std::string& announced) {
  return IsNewerVersion(ParseVersion(current), ParseVersion(announced));
}

}  // namespace lumora
