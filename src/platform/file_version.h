#pragma once
// File versions: every executable and library of the project carries its
// version as an ELF note (section .note.lumora.version, owner "Lumora",
// type 1, four 16-bit numbers major, minor, release, build). These functions
// read it from any file and compare announced versions with installed ones.
// Pure or read-only; thread-safe.
#include <cstdint>
#include <optional>
#include <string>

namespace lumora {

struct TFileVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t release = 0;
  uint16_t build = 0;
  bool operator==(const TFileVersion&) const = default;
};

// The text of a file without a readable version note.
inline constexpr const char* kVersionNotFound = "Versão não encontrada";

// The version note of the file at path; nullopt when the file cannot be
// read, is not ELF, or has no valid note. Malformed files are rejected,
// never trusted.
std::optional<TFileVersion> ReadFileVersion(const std::string& path);

// "major.minor.release.build" in decimal.
std::string FormatVersion(const TFileVersion& v);

// A bare file name is looked up like a library: the executable's folder
// first, then LD_LIBRARY_PATH, then the system library folders; a name with
// a folder is used as it is. Returns the path found, or the name unchanged.
std::string ResolveVersionFile(const std::string& fileName);

// The version of the file (resolved as above) as FormatVersion text, or
// kVersionNotFound.
std::string GetFileVersion(const std::string& fileName);

// Reads up to four numbers: for each, skip every non-digit, take the run of
// digits (0 when empty or beyond a 32-bit signed integer) and keep its low
// 16 bits. Missing numbers are 0; text after the fourth is ignored.
TFileVersion ParseVersion(const std::string& text);

// Whether an announced version counts as newer than the installed one. Only
// major and build take part: not newer when the announced major is lower or
// the announced build is not greater.
bool IsNewerVersion(const TFileVersion& current, const TFileVersion& announced);

// The same on texts, as the front end and GetFileVersion give them (a text
// without numbers, such as kVersionNotFound, reads as 0.0.0.0).
bool IsNewerVersion(const std::string& current, const std::string& announced);

}  // namespace lumora
