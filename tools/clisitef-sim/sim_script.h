#pragma once
// Script mode of the stand-in library: a text file that lists the exact
// commands the command loop emits, whatever the answers, and the recorder
// that writes every call the library receives (answers included) to a file.
// Together they let a driver's tests play any dialogue and check what the
// driver sent back. Plain values and a file appender; not thread-safe.
#include <cstdint>
#include <string>
#include <vector>

namespace lumora::sim {

struct ScriptCommand {
  int32_t command = 0;
  int32_t field = 0;
  int16_t minimum = 0;
  int16_t maximum = 0;
  std::string text;  // Windows-1252
};

struct Script {
  int32_t start_result = 10000;  // what IniciaFuncaoSiTefInterativo returns
  std::vector<ScriptCommand> commands;
  int32_t end_result = 0;        // what the loop returns after the last command
  std::string end_text;          // the buffer text that goes with it
};

// Lines: "# comment", blank, "start <result>", "<command> <field> <min> <max>
// [text]", "end <result> [text]" (last). Throws std::runtime_error naming the
// line for anything else.
Script ParseScript(const std::string& content);

// Appends one line per call: the fields separated by TAB, texts escaped.
class Recorder {
 public:
  void SetPath(std::string path) { path_ = std::move(path); }
  bool active() const { return !path_.empty(); }
  // Fields already in record form (RecordText for 8-bit texts).
  void Write(const std::vector<std::string>& fields) const;

 private:
  std::string path_;
};

}  // namespace lumora::sim
