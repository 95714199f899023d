/*
 * Turns script text into a Script, one line at a time, and writes record lines for the Recorder.
 * Blank lines and lines starting with '#' are skipped. A 'start' line sets the start result and
 * must come before any command. Every other line becomes a ScriptCommand, except an 'end' line,
 * which sets the final result and text and closes the script. A bad line throws std::runtime_error
 * with its line number; a script with no 'end' line keeps the Script's default final result.
 */
#include "sim_script.h"

#include <sstream>
#include <stdexcept>

#include "platform/append_file.h"
#include "platform/numbers.h"
#include "platform/strings.h"
#include "sim_text.h"

namespace lumora::sim {
namespace {

// Only blank and tab separate words; any other byte, such as a stray carriage return, becomes part
// of a word.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Splits off `count` words; `rest` gets what follows the separator after the
// last word (one blank or tab), kept as it stands.
std::vector<std::string> Words(const std::string& line, size_t count, std::string& rest) {
  std::vector<std::string> words;
  size_t i = 0;
  rest.clear();
  while (words.size() < count) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    // With too few words the vector comes back short and rest stays empty, so callers must check
    // its size.
    if (i >= line.size()) return words;
    size_t j = i;
    while (j < line.size() && !IsSpace(line[j])) ++j;
    words.push_back(line.substr(i, j - i));
    i = j;
  }
  // i is on the separator after the last word, so i + 1 drops exactly one blank or tab: with "1 2
  // 3 4  hi" the rest is " hi", extra blank included.
  if (i < line.size()) rest = line.substr(i + 1);
  return words;
}

int64_t Number(const std::string& word, int64_t lo, int64_t hi, const std::string& what, size_t line_no) {
  auto v = ParseInt(word);
  // Bounds are inclusive, and a word ParseInt rejects fails the same way: a minimum of '40000'
  // against the int16 range throws.
  if (!v || *v < lo || *v > hi) {
    throw std::runtime_error("script line " + std::to_string(line_no) + ": " + what + " '" + word +
                             "' is not a number from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  return *v;
}

}  // namespace

Script ParseScript(const std::string& content) {
  Script script;
  std::istringstream in(content);
  std::string line;
  size_t line_no = 0;
  bool ended = false;
  while (std::getline(in, line)) {
    ++line_no;
    // Drops the carriage return of a CRLF line; otherwise it would stay in the last word or the
    // text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty() || Trim(line)[0] == '#') continue;
    // Blank and comment lines may still follow 'end'; anything else throws.
    if (ended) throw std::runtime_error("script line " + std::to_string(line_no) + ": nothing may follow 'end'");
    std::string rest;
    std::vector<std::string> head = Words(line, 1, rest);
    if (head[0] == "start") {
      // A command before it throws, while a second 'start' before any command just replaces the
      // first value.
      if (!script.commands.empty()) {
        throw std::runtime_error("script line " + std::to_string(line_no) + ": 'start' must come first");
      }
      // The whole trimmed remainder must be the number, so a 'start' line carries no text.
      script.start_result = static_cast<int32_t>(Number(Trim(rest), INT32_MIN, INT32_MAX, "result", line_no));
      continue;
    }
    if (head[0] == "end") {
      std::vector<std::string> w = Words(line, 2, rest);
      if (w.size() < 2) throw std::runtime_error("script line " + std::to_string(line_no) + ": 'end' needs a result");
      script.end_result = static_cast<int32_t>(Number(w[1], INT32_MIN, INT32_MAX, "result", line_no));
      if (script.end_result == 10000) {
        throw std::runtime_error("script line " + std::to_string(line_no) + ": 'end' cannot return 10000");
      }
      // The text is whatever follows the result's separator, decoded; "end 0" alone gives an empty
      // text.
      script.end_text = DecodeScriptText(rest);
      ended = true;
      continue;
    }
    std::vector<std::string> w = Words(line, 4, rest);
    if (w.size() < 4) {
      throw std::runtime_error("script line " + std::to_string(line_no) +
                               ": expected <command> <field> <min> <max> [text]");
    }
    ScriptCommand c;
    c.command = static_cast<int32_t>(Number(w[0], INT32_MIN, INT32_MAX, "command", line_no));
    c.field = static_cast<int32_t>(Number(w[1], INT32_MIN, INT32_MAX, "field", line_no));
    // The range is checked against int16 before the cast, so the narrowing cannot wrap.
    c.minimum = static_cast<int16_t>(Number(w[2], INT16_MIN, INT16_MAX, "minimum", line_no));
    c.maximum = static_cast<int16_t>(Number(w[3], INT16_MIN, INT16_MAX, "maximum", line_no));
    c.text = DecodeScriptText(rest);
    script.commands.push_back(std::move(c));
  }
  return script;
}

void Recorder::Write(const std::vector<std::string>& fields) const {
  // Without a path this does nothing. Fields are joined by TAB as given, so callers escape them
  // first, and each call appends exactly one line.
  if (path_.empty()) return;
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
  line += "\n";
  AppendToFile(path_, line);
}

}  // namespace lumora::sim
