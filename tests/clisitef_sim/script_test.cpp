// Script mode: the library plays a file's commands exactly and records every
// call it receives, so a driver's tests can play any dialogue.
#include <gtest/gtest.h>

#include "platform/strings.h"
#include "sim_fixture.h"

namespace lumora::test {
namespace {

// Reads the record file the library writes into the dll folder and splits it at newlines. The file
// ends with a newline, which leaves one empty last element; dropping it makes the count equal the
// number of recorded calls.
std::vector<std::string> RecordLines(const SimHome& home) {
  std::vector<std::string> lines = Split(ReadFile(home.dll_dir() + "record.txt"), '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Points the library at script.txt for its commands and at record.txt for its call log, both
// inside the test's own folder. home_ is declared before sim_, so the folder and its variable
// exist before the library loads, and they outlive its unloading because members are destroyed in
// reverse order.
class SimScript : public ::testing::Test {
 protected:
  SimScript() : home_("[Script]\nFile=script.txt\nRecord=record.txt\n") {}
  // Overwrites the whole script. Tests rewrite it between starts and expect each start to play the
  // current content.
  void Script(const std::string& content) { WriteFile(home_.dll_dir() + "script.txt", content); }
  SimHome home_;
  LoadedSim sim_;
};

TEST_F(SimScript, PlaysTheCommandsExactlyAndRecordsEveryAnswer) {
  // The comment line and the blank line emit nothing. In the text after the four numbers, the
  // escapes become a newline, byte 1 and one backslash. Only one separator is consumed, so the
  // extra blank before "two blanks kept" stays in the text.
  Script(
      "# a dialogue of the test's own\n"
      "1 0 0 0 Mensagem com acentua\xc3\xa7\xc3\xa3o\n"
      "\n"
      "21 0 0 0 1:Um;2:Dois;\n"
      "30 512 13 19 Numero do cartao\n"
      "0 121 0 0 linha 1\\nlinha 2\\x01 \\\\ fim\n"
      "23 0 0 0\n"
      "99 -5 -1 32767  two blanks kept\n"
      "end 0 ;1234567890=\n");
  ASSERT_EQ(sim_.ConfigureOk(), 0);
  const FunctionRun run = RunFunction(sim_, {113, "1,00", "9001", "{X}"}, [](const Emitted& c) -> Reply {
    if (c.command == 21) return {"2", 0};
    if (c.command == 30) return {"4111111111111111", 0};
    // The -1 continuation is recorded as given and the next scripted line still plays.
    if (c.command == 23) return {"", -1};  // the script goes on regardless
    if (c.command == 99) return {"\xe9", 1};
    return {"", 0};
  });
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.final_text, ";1234567890=");
  // There are six commands because the comment and the blank line produce none, and the end line
  // closes the function with its result and text.
  ASSERT_EQ(run.commands.size(), 6u);
  const Emitted expected[] = {
      {1, 0, 0, 0, "Mensagem com acentua\xe7\xe3o"},  // Windows-1252 towards the caller
      {21, 0, 0, 0, "1:Um;2:Dois;"},
      {30, 512, 13, 19, "Numero do cartao"},
      {0, 121, 0, 0, "linha 1\nlinha 2\x01 \\ fim"},
      {23, 0, 0, 0, ""},
      {99, -5, -1, 32767, " two blanks kept"},
  };
  for (size_t i = 0; i < run.commands.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.commands[i].command, expected[i].command);
    EXPECT_EQ(run.commands[i].field, expected[i].field);
    EXPECT_EQ(run.commands[i].minimum, expected[i].minimum);
    EXPECT_EQ(run.commands[i].maximum, expected[i].maximum);
    EXPECT_EQ(run.commands[i].text, expected[i].text);
  }
  // The function ended with 0 and is not finalized yet, so one transaction is pending. Finaliza
  // with 1 brings the count back to 0.
  ASSERT_EQ(sim_.Pendentes("", ""), 1);
  ASSERT_EQ(sim_.Finaliza(1, "9001", "20250102", "030405", ""), 0);
  EXPECT_EQ(sim_.Pendentes("", ""), 0);

  const std::vector<std::string> lines = RecordLines(home_);
  // The twelve lines are configure, start, seven answers, pending-count, finalize and the second
  // pending-count. The seven answers are one per Continua call: the first call plus one reply to
  // each of the six commands.
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "configure\t127.0.0.1\t00000000\tAG000101\t0\t[];{ValorIncluiTaxa=0;};");
  // Only a prefix and a suffix are compared, because the middle holds the date and time that
  // RunFunction takes from the clock. "start\t113\t1,00\t9001" is 19 characters, and
  // "\toperador\t{X}" is 13.
  EXPECT_EQ(lines[1].substr(0, 19), "start\t113\t1,00\t9001");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 13), "\toperador\t{X}");
  EXPECT_EQ(lines[2], "answer\t0\t");                  // the first call answers nothing
  EXPECT_EQ(lines[3], "answer\t0\t");                  // to the message
  EXPECT_EQ(lines[4], "answer\t0\t2");                 // to the menu
  EXPECT_EQ(lines[5], "answer\t0\t4111111111111111");  // to the field
  EXPECT_EQ(lines[6], "answer\t0\t");                  // to the result field
  EXPECT_EQ(lines[7], "answer\t-1\t");                 // to the poll
  EXPECT_EQ(lines[8], "answer\t1\t\xc3\xa9");          // recorded as UTF-8
  // Both arguments to Pendentes were empty, so both recorded fields are empty.
  EXPECT_EQ(lines[9], "pending-count\t\t");
  EXPECT_EQ(lines[10], "finalize\t1\t9001\t20250102\t030405\t");
}

// "start N" as the first line makes Inicia return N at once, and an empty script returns 10000.
// Malformed lines return -20: a non-numeric number, too few numbers, a maximum above 32767, "end"
// with 10000 or with no number, a command after "end", or a start line after a command.
TEST_F(SimScript, StartResultsAndScriptErrors) {
  struct Case {
    const char* content;
    int32_t start;
  };
  const Case cases[] = {
      {"start -4\n", -4},
      {"start 0\n1 0 0 0 never shown\n", 0},
      {"", 10000},
      {"21 x 0 0 text\n", -20},
      {"21 0 0\n", -20},
      {"30 512 0 40000 too long\n", -20},
      {"end 10000\n", -20},
      {"end\n", -20},
      {"1 0 0 0 a\nend 0\n1 0 0 0 b\n", -20},
      {"1 0 0 0 a\nstart 10000\n", -20},
  };
  ASSERT_EQ(sim_.ConfigureOk(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Script(c.content);
    // Each case calls Inicia only, without running Continua, and the next case's script is then
    // written and started.
    EXPECT_EQ(sim_.Inicia(2, "1,00", "9101", "", "", "", ""), c.start);
  }
  // An empty script ends at once with 0.
  Script("");
  // With an empty script, Inicia continues and the first Continua ends the function with 0.
  EXPECT_EQ(RunFunction(sim_, {2, "1,00", "9102"}, Answers()).result, 0);
  // A missing script file refuses the start.
  home_.WriteSettings("[Script]\nFile=missing.txt\n");
  ASSERT_EQ(sim_.ConfigureOk(), 0);
  EXPECT_EQ(sim_.Inicia(2, "1,00", "9103", "", "", "", ""), -20);
}

// A run ending 0 after emitting field 133 counts as pending. Emitting field 56 instead, or ending
// with -2 or 13, leaves nothing pending. Finaliza after each case returns 0 before the next case.
TEST_F(SimScript, PendingFollowsTheEndAndReprintFields) {
  struct Case {
    const char* content;
    int pending;
  };
  const Case cases[] = {
      {"0 133 0 0 000777\nend 0\n", 1},
      {"0 56 0 0 000777\n0 121 0 0 via\nend 0\n", 0},
      {"0 133 0 0 000777\nend -2\n", 0},
      {"0 133 0 0 000777\nend 13\n", 0},
  };
  ASSERT_EQ(sim_.ConfigureOk(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Script(c.content);
    RunFunction(sim_, {0, "1,00", "9201"}, Answers());
    EXPECT_EQ(sim_.Pendentes("", "9201"), c.pending);
    ASSERT_EQ(sim_.Finaliza(1, "9201", "", "", ""), 0);
  }
}

// LeTrilha3 plays the same script. It returns 10000, the first Continua gives the script's
// message, and the next one ends with 0 and the end line's text.
TEST_F(SimScript, Track3PlaysTheScriptToo) {
  Script("1 0 0 0 Passe o cartao\nend 0 ;9876543210=1\n");
  ASSERT_EQ(sim_.ConfigureOk(), 0);
  ASSERT_EQ(sim_.LeTrilha3(nullptr), 10000);
  std::vector<char> buffer(clisitef::kCommandBufferSize, '\0');
  int32_t command = 0, field = 0;
  int16_t minimum = 0, maximum = 0;
  ASSERT_EQ(sim_.Continua(&command, &field, &minimum, &maximum, buffer.data(), clisitef::kCommandBufferSize, 0),
            10000);
  EXPECT_STREQ(buffer.data(), "Passe o cartao");
  ASSERT_EQ(sim_.Continua(&command, &field, &minimum, &maximum, buffer.data(), clisitef::kCommandBufferSize, 0), 0);
  EXPECT_STREQ(buffer.data(), ";9876543210=1");
}

// Without a File key the built-in function runs, but every call is still written to the record
// file.
TEST(SimRecord, RecordsTheCallsOfTheBuiltInFunctionsToo) {
  SimHome home("[Script]\nRecord=record.txt\n");
  LoadedSim sim;
  ASSERT_EQ(sim.ConfigureOk(), 0);
  const FunctionRun run = RunFunction(sim, {2, "10,00", "9301"}, Answers().Menu("1"));
  ASSERT_EQ(run.result, 0);
  ASSERT_EQ(sim.Finaliza(0, "9301", "", "", ""), 0);
  ASSERT_EQ(sim.PresencaPinPad(), 1);
  const std::vector<std::string> lines = RecordLines(home);
  // configure, start, one answer per call of the loop, finalize, presence.
  ASSERT_EQ(lines.size(), 2 + run.commands.size() + 1 + 2);
  // This prefix is 19 characters and includes the tab that follows the document.
  EXPECT_EQ(lines[1].substr(0, 19), "start\t2\t10,00\t9301\t");
  EXPECT_EQ(lines[3], "answer\t0\t");
  EXPECT_EQ(lines[4], "answer\t0\t1");  // the entry-mode menu
  EXPECT_EQ(lines[lines.size() - 2], "finalize\t0\t9301\t\t\t");
  EXPECT_EQ(lines.back(), "pinpad-presence");
}

}  // namespace
}  // namespace lumora::test
