/*
 * Reads and writes keys of an INI text file without caching. Every call loads the whole file under
 * one process-wide mutex and finds the section by its header line and the key inside it; writers
 * then save the full line list again. Section and key names compare without regard to ASCII case,
 * and values lose surrounding whitespace and one pair of matching quotes. Saving goes through a
 * temporary file renamed over the target, with CRLF line endings.
 */
#include "platform/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/numbers.h"

namespace lumora {
namespace {

// One mutex serves every TIniFile and every path; it orders calls within this process only, not
// against other processes writing the same file.
std::mutex g_ini_mutex;

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return s.substr(a, b - a);
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII A-Z fold, so other bytes, such as UTF-8 accented letters, must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string> LoadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file reads as no lines, so reads return their defaults and the first
  // write creates the file.
  if (!in) return lines;
  std::string line;
  while (std::getline(in, line)) {
    // Dropping a trailing CR makes LF and CRLF files read alike.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

void SaveLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string data;
  for (const auto& l : lines) data += l + "\r\n";
  // The temporary name carries the process id. The rename replaces the file in one step, so a
  // reader sees either the old or the new content.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("Não foi possível gravar em " + path);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("Não foi possível gravar em " + path);
    }
    done += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("Não foi possível gravar em " + path);
  }
}

bool IsSection(const std::string& trimmed, std::string* name) {
  if (trimmed.size() < 2 || trimmed.front() != '[') return false;
  // Text after the first ']' is ignored, so "[Geral] ; x" names section Geral; a line without ']'
  // is not a header.
  size_t close = trimmed.find(']');
  if (close == std::string::npos) return false;
  if (name) *name = Trim(trimmed.substr(1, close - 1));
  return true;
}

bool IsComment(const std::string& trimmed) { return trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#'; }

// Finds the section [first, last) line range; first is the header line.
bool FindSection(const std::vector<std::string>& lines, const std::string& section, size_t& header,
                 size_t& end) {
  // Only the first header matching the name counts, and the section runs until the next header or
  // the end of the file.
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (IsSection(Trim(lines[i]), &name) && SameText(name, section)) {
      header = i;
      end = i + 1;
      while (end < lines.size() && !IsSection(Trim(lines[end]), nullptr)) ++end;
      return true;
    }
  }
  return false;
}

bool SplitKey(const std::string& line, std::string& key, std::string& value) {
  std::string t = Trim(line);
  if (IsComment(t)) return false;
  // Splits at the first '=', so "a=b=c" gives key a and value b=c.
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  return true;
}

bool Lookup(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
            std::string& value) {
  size_t header, end;
  if (!FindSection(lines, section, header, end)) return false;
  for (size_t i = header + 1; i < end; ++i) {
    std::string k, v;
    if (SplitKey(lines[i], k, v) && SameText(k, key)) {
      // Surrounding quotes are not part of the value.
      if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        v = v.substr(1, v.size() - 2);
      value = v;
      return true;
    }
  }
  return false;
}

}  // namespace

// Only stores the path; each call opens the file afresh.
TIniFile::TIniFile(std::string path) : path_(std::move(path)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  std::lock_guard<std::mutex> lock(g_ini_mutex);
  std::string value;
  return Lookup(LoadLines(path_), section, key, value) ? value : def;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  std::string text = ReadString(section, key, "");
  // A 0x prefix reads the rest as hex, so "0x1F" gives 31, while trailing junk such as "0x1G"
  // returns def. "0x" alone falls through to StrToIntDef.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    char* end = nullptr;
    long v = std::strtol(text.c_str() + 2, &end, 16);
    return *end == '\0' ? static_cast<int>(v) : def;
  }
  return StrToIntDef(text, def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  std::string text = ReadString(section, key, "");
  // true and false match in any case; other text goes through StrToIntDef, and any nonzero number
  // reads as true.
  if (SameText(text, "true")) return true;
  if (SameText(text, "false")) return false;
  return StrToIntDef(text, def ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const std::string& section) const {
  std::lock_guard<std::mutex> lock(g_ini_mutex);
  size_t header, end;
  return FindSection(LoadLines(path_), section, header, end);
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  std::lock_guard<std::mutex> lock(g_ini_mutex);
  std::string value;
  return Lookup(LoadLines(path_), section, key, value);
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  std::lock_guard<std::mutex> lock(g_ini_mutex);
  std::vector<std::string> keys;
  auto lines = LoadLines(path_);
  size_t header, end;
  if (!FindSection(lines, section, header, end)) return keys;
  for (size_t i = header + 1; i < end; ++i) {
    std::string k, v;
    // Keys come in file order with duplicates included; comment lines and lines without '=' are
    // skipped.
    if (SplitKey(lines[i], k, v)) keys.push_back(k);
  }
  return keys;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(g_ini_mutex);
  auto lines = LoadLines(path_);
  size_t header, end;
  if (!FindSection(lines, section, header, end)) {
    // A new section goes at the end of the file, after one blank line unless the file already ends
    // with one.
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
    lines.push_back("[" + section + "]");
    lines.push_back(key + "=" + value);
    SaveLines(path_, lines);
    return;
  }
  size_t last_key = header;
  for (size_t i = header + 1; i < end; ++i) {
    std::string k, v;
    if (SplitKey(lines[i], k, v)) {
      last_key = i;
      if (SameText(k, key)) {
        // The file's spelling of the key is kept, but the spacing around '=' is dropped and value
        // is written exactly as given.
        lines[i] = k + "=" + value;
        SaveLines(path_, lines);
        return;
      }
    }
  }
  // A new key goes right after the section's last key line, or after the header when the section
  // has none, so blank or comment lines at the section's end stay after it.
  lines.insert(lines.begin() + static_cast<long>(last_key + 1), key + "=" + value);
  SaveLines(path_, lines);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  // Written as 1 or 0, which ReadBool reads back through StrToIntDef.
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  std::lock_guard<std::mutex> lock(g_ini_mutex);
  auto lines = LoadLines(path_);
  size_t header, end;
  if (!FindSection(lines, section, header, end)) return;
  for (size_t i = header + 1; i < end; ++i) {
    std::string k, v;
    // Only the first matching line is removed; a missing section or key leaves the file untouched.
    if (SplitKey(lines[i], k, v) && SameText(k, key)) {
      lines.erase(lines.begin() + static_cast<long>(i));
      SaveLines(path_, lines);
      return;
    }
  }
}

void TIniFile::EraseSection(const std::string& section) {
  std::lock_guard<std::mutex> lock(g_ini_mutex);
  auto lines = LoadLines(path_);
  size_t header, end;
  if (!FindSection(lines, section, header, end)) return;
  // Removes the header and every line up to the next header, comments and blank lines included;
  // only the first matching section goes.
  lines.erase(lines.begin() + static_cast<long>(header), lines.begin() + static_cast<long>(end));
  SaveLines(path_, lines);
}

}  // namespace lumora
