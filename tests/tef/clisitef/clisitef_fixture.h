#pragma once
// Fixture of the CliSiTef driver's tests: a facade with its real CliSiTef
// driver in service mode, events that record what they are asked and answer
// from queues a test fills, a manual clock, a folder F for the stand-in
// library (CLISITEF_SIM_HOME) with fast settings, its script mode and the
// record of every call it received, and the small test library with its
// control exports.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "support/test_support.h"
#include "tef/facade/KaCliSiTef.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora::test {

// The test library (tests/tef/clisitef/clisitef_testlib.cpp) at one of its folders.
class TestLib {
 public:
  explicit TestLib(const std::string& dir);
  ~TestLib();
  void Reset();
  void SetInt(const char* key, int value);
  void SetText(const char* key, const char* value);
  std::vector<std::string> Calls() const;
  void* handle() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

std::string SimDir();            // folder of the staged stand-in library
std::string TestLibDir();        // test library with all twelve exports
std::string TestLibPartialDir(); // test library without VerificaPresencaPinPad

// Special answers of the field and menu queues.
inline const std::string kVoltar = "<voltar>";
inline const std::string kCancelar = "<cancelar>";
constexpr int kMenuVoltar = -100;

class CliSiTefTest : public ::testing::Test {
 protected:
  CliSiTefTest();
  ~CliSiTefTest() override;

  TKaCliSiTef& f() { return *facade_; }
  TKaCliSiTefCliSiTef& d() { return *driver_; }
  std::string LogText() const;
  bool LogHas(const std::string& line) const;

  // ---- the stand-in library ----
  // Writes F/dll/CliSiTefSim.ini: fast settings, the record file, the script
  // file when script mode is on, then the extra lines ("[Section]" and
  // "key=value"). Read by the library at each configuration.
  void Settings(const std::string& extra = "");
  // Turns script mode on (before Inicializar) and writes the script.
  void Roteiro(const std::string& script);
  // The facade's Inicializar(gpCliSiTef) against the stand-in library.
  void Inicializar(const std::string& extra_settings = "");
  // Writes the script, initialises once, and starts from an empty record
  // and event list.
  void Script(const std::string& script);
  // Record lines split at TAB.
  std::vector<std::vector<std::string>> Registro() const;
  // The library's "answer" records after the first (which answers nothing):
  // answer i answers the i-th command, as (continuation, text).
  std::vector<std::pair<std::string, std::string>> Respostas() const;
  // Record lines of one kind ("start", "finalize", ...).
  std::vector<std::vector<std::string>> Registros(const std::string& tipo) const;

  // Only the "Msg ..." events.
  std::vector<std::string> Mensagens() const;
  void LimparEventos() { events.clear(); }

  ManualClock clock_;
  ScopedClock scoped_;
  TempDir dir_;
  bool script_ = false;
  std::unique_ptr<TKaCliSiTef> facade_;
  TKaCliSiTefCliSiTef* driver_ = nullptr;

  // What the events were asked, in order:
  //   "Msg <op> <text>", "Menu <title>|<opt>|<opt>", "Campo <title>|<min>|<max>|<field>|<op>|<preset>",
  //   "Cheque <title>|<field>|<op>|<preset>", "Senha <title>", "Aguarda <file>|<timeout>", "QR <text>"
  std::vector<std::string> events;
  TModalResult yesNo = mrYes;
  std::deque<int> menus;             // item index, or kMenuVoltar
  std::deque<std::string> campos;    // answer, or kVoltar / kCancelar
  std::deque<std::string> cheques;   // answer, or kVoltar / kCancelar
  std::deque<bool> interromper;      // poll answers (false when empty)
  bool senhaVoltar = false;
  std::vector<std::string> caixas;   // modal boxes outside service mode
};

}  // namespace lumora::test
