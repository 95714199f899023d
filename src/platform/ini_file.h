#pragma once
// TIniFile: the one INI reader/writer of the project, with the semantics of
// private-profile files: section and key names are case-insensitive, the file
// is read again at every access (a change on disk is seen at the next read),
// a write keeps every other line, a missing or unreadable file reads as empty
// and is created by the first write. Values are kept as the bytes on disk.
// Thread-safe: reads and writes of all TIniFile objects are serialised inside
// the process; writes replace the file atomically (temporary file + rename).
#include <string>
#include <vector>

namespace lumora {

class TIniFile {
 public:
  explicit TIniFile(std::string path);

  const std::string& FileName() const { return path_; }

  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  // Not a number (or out of range) gives def.
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  // An integer (non-zero is true), or "true"/"false" in any case; else def.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // Key names of a section in file order.
  std::vector<std::string> ReadSection(const std::string& section) const;

  // Throw std::runtime_error when the file cannot be written.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);
  void WriteBool(const std::string& section, const std::string& key, bool value);  // "1" / "0"
  void DeleteKey(const std::string& section, const std::string& key);
  void EraseSection(const std::string& section);

 private:
  std::string path_;
};

}  // namespace lumora
