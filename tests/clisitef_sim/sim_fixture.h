#pragma once
// Test side of the stand-in TEF library: loads the staged library with
// dlopen and binds its twelve entry points through the contract header,
// gives every test its own folder F (CLISITEF_SIM_HOME) with fast settings,
// and drives a function through the command loop the way a driver does,
// answering each command with a test's answers.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tef/clisitef/clisitef_api.h"

namespace lumora::test {

// The library loaded at its staged path; unloaded by the destructor.
class LoadedSim {
 public:
  LoadedSim();
  ~LoadedSim();
  LoadedSim(const LoadedSim&) = delete;
  LoadedSim& operator=(const LoadedSim&) = delete;

  void* handle() const { return handle_; }

  TConfiguraIntSiTefInterativoEx Configura = nullptr;
  TIniciaFuncaoSiTefInterativo Inicia = nullptr;
  TLeTrilha3 LeTrilha3 = nullptr;
  TLeCartaoSeguro LeCartaoSeguro = nullptr;
  TLeCartaoDiretoSeguro LeCartaoDiretoSeguro = nullptr;
  TLeCartaoDiretoEx LeCartaoDiretoEx = nullptr;
  TContinuaFuncaoSiTefInterativo Continua = nullptr;
  TFinalizaFuncaoSiTefInterativo Finaliza = nullptr;
  TFinalizaTransacaoSiTefInterativo FinalizaTransacao = nullptr;
  TEscreveMensagemPermanentePinPad MensagemPinPad = nullptr;
  TObtemQuantidadeTransacoesPendentes Pendentes = nullptr;
  TVerificaPresencaPinPad PresencaPinPad = nullptr;

  // Configures with a valid server, store and terminal; returns the result.
  int32_t ConfigureOk();

 private:
  void* handle_ = nullptr;
};

// A temporary folder F for the library, named by CLISITEF_SIM_HOME while the
// object lives: F/dll/CliSiTefSim.ini holds fast settings (no poll delay,
// few polls) plus whatever a test adds.
class SimHome {
 public:
  explicit SimHome(const std::string& extra_settings = "");
  ~SimHome();
  const std::string& path() const { return dir_.path(); }
  std::string dll_dir() const { return path() + "dll/"; }
  std::string control_dir() const { return path() + "CliSiTef/NaoExcluirControleCliSiTef/"; }
  void WriteSettings(const std::string& extra_settings);
  std::string Journal() const;

 private:
  TempDir dir_;
};

struct Emitted {
  int32_t command = 0;
  int32_t field = 0;
  int16_t minimum = 0;
  int16_t maximum = 0;
  std::string text;  // as the library gave it (Windows-1252)
};

struct Reply {
  std::string text;
  int32_t continuation = 0;
};

using Answerer = std::function<Reply(const Emitted&)>;

// One function from start to end.
struct FunctionRun {
  int32_t start = 0;
  int32_t result = 0;
  std::vector<Emitted> commands;
  std::string final_text;

  int Count(int32_t command) const;
  // Values of the result fields (command 0) with this code, in order.
  std::vector<std::string> Fields(int32_t code) const;
  std::string Field(int32_t code) const;  // the last value, or "" when absent
  bool Has(int32_t command, int32_t field) const;
  // Index of the first command with this code (and field, when >= 0), or -1.
  int IndexOf(int32_t command, int32_t field = -1) const;
  // Command texts of one command code.
  std::vector<std::string> Texts(int32_t command) const;
};

// Answers prompts from a list: menus (command 21) take the next queued
// choice, fields and amounts (30, 34) their field code's value, questions
// (20) "0"; everything else is answered with an empty text and 0. A prompt
// the test did not plan for fails the test and cancels.
class Answers {
 public:
  Answers& Menu(std::string choice);
  Answers& Field(int32_t code, std::string value);
  Reply operator()(const Emitted& c);

 private:
  std::vector<std::string> menus_;
  size_t next_menu_ = 0;
  std::map<int32_t, std::string> fields_;
};

struct Start {
  int32_t function = 2;
  std::string amount = "10,00";
  std::string document = "1001";
  std::string restrictions = "{DevolveStringQRCode=1}";
};

// Starts the function and, on 10000, answers commands until it ends
// (at most max_steps commands).
FunctionRun RunFunction(LoadedSim& sim, const Start& start, const Answerer& answer, int max_steps = 5000);

}  // namespace lumora::test
