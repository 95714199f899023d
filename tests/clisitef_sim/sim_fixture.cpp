/*
 * Loads the library with dlopen and binds each named export into a function-pointer field of
 * LoadedSim. It also prepares the folder named by CLISITEF_SIM_HOME with fast settings and drives
 * a started function through the Continua loop. RunFunction hands each command to an Answerer,
 * such as an Answers list, and writes the reply into the same buffer for the next call, gathering
 * everything into a FunctionRun. The FunctionRun query methods then look commands up by code and
 * field. Tests call ConfigureOk before starting functions.
 */
#include "sim_fixture.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/ini_file.h"
#include "platform/strings.h"
#include "platform/paths.h"

namespace lumora::test {
namespace {

// Converts the dlsym result to the field's exact pointer type. It throws with the export's name
// when the export is absent, so a library missing an entry point fails at construction instead of
// at a null call.
template <typename T>
void Bind(void* handle, const char* name, T& field) {
  field = reinterpret_cast<T>(::dlsym(handle, name));
  if (!field) throw std::runtime_error(std::string("export missing: ") + name);
}

// These defaults are written before any test's own lines: the pin pad is present, polls do not
// wait, and each poll count is small. The tests count PixPolls and HostPolls directly after a QR
// code or a refund.
constexpr const char* kFastSettings =
    "[PinPad]\nPresence=1\n"
    "[Simulator]\nPollDelayMs=0\nCardPolls=2\nPinPolls=1\nHostPolls=2\nPixPolls=3\nSlowPolls=12\n";

}  // namespace

LoadedSim::LoadedSim() {
  // RTLD_NOW resolves every symbol at load time, so unresolved dependencies fail here. RTLD_LOCAL
  // keeps the exports out of the global namespace, so only the dlsym calls below reach them.
  handle_ = ::dlopen(CLISITEF_SIM_PATH, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw std::runtime_error(std::string("dlopen failed: ") + ::dlerror());
  namespace api = lumora::clisitef;
  Bind(handle_, api::kConfiguraIntSiTefInterativoEx, Configura);
  Bind(handle_, api::kIniciaFuncaoSiTefInterativo, Inicia);
  Bind(handle_, api::kLeTrilha3, LeTrilha3);
  Bind(handle_, api::kLeCartaoSeguro, LeCartaoSeguro);
  Bind(handle_, api::kLeCartaoDiretoSeguro, LeCartaoDiretoSeguro);
  Bind(handle_, api::kLeCartaoDiretoEx, LeCartaoDiretoEx);
  Bind(handle_, api::kContinuaFuncaoSiTefInterativo, Continua);
  Bind(handle_, api::kFinalizaFuncaoSiTefInterativo, Finaliza);
  Bind(handle_, api::kFinalizaTransacaoSiTefInterativo, FinalizaTransacao);
  Bind(handle_, api::kEscreveMensagemPermanentePinPad, MensagemPinPad);
  Bind(handle_, api::kObtemQuantidadeTransacoesPendentes, Pendentes);
  Bind(handle_, api::kVerificaPresencaPinPad, PresencaPinPad);
}

LoadedSim::~LoadedSim() {
  // Unloading invalidates every bound pointer, so none of them may be called after the object is
  // gone.
  if (handle_) ::dlclose(handle_);
}

// Configures with a fixed address, store code, terminal code and parameter string. The script test
// compares these same values against the first recorded line.
int32_t LoadedSim::ConfigureOk() { return Configura("127.0.0.1", "00000000", "AG000101", 0, "[];{ValorIncluiTaxa=0;};"); }

// Writes the settings first, then points the variable at the folder, replacing any value it
// already had.
SimHome::SimHome(const std::string& extra_settings) {
  WriteSettings(extra_settings);
  ::setenv("CLISITEF_SIM_HOME", path().c_str(), 1);
}

// Removes the variable instead of restoring an earlier value, so homes should not be nested.
SimHome::~SimHome() { ::unsetenv("CLISITEF_SIM_HOME"); }

// Starts from the fast defaults each time, so keys added by an earlier call disappear. A bracketed
// line longer than two characters sets the section, and "key=value" writes into that section.
// Other lines are ignored, and pairs before any header go to the empty section. For example,
// "[Simulator]\nPixFunction=77" adds PixFunction=77 under Simulator.
void SimHome::WriteSettings(const std::string& extra_settings) {
  ForceDirectories(dll_dir());
  const std::string file = dll_dir() + "CliSiTefSim.ini";
  WriteFile(file, kFastSettings);
  // The extra lines replace or add keys, so a test names only what it changes.
  TIniFile ini(file);
  std::string section;
  for (const std::string& raw : Split(extra_settings, '\n')) {
    const std::string line = Trim(raw);
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      // The split is at the first '=', so a value may itself contain '='. Only the whole line is
      // trimmed, so blanks around '=' stay in the key or the value.
      ini.WriteString(section, line.substr(0, eq), line.substr(eq + 1));
    }
  }
}

std::string SimHome::Journal() const { return ReadFile(control_dir() + "CliSiTefSim.jnl"); }

int FunctionRun::Count(int32_t command) const {
  int n = 0;
  for (const Emitted& c : commands) n += c.command == command;
  return n;
}

// Only result commands (code 0) are matched, and their values are kept in emitted order.
std::vector<std::string> FunctionRun::Fields(int32_t code) const {
  std::vector<std::string> out;
  for (const Emitted& c : commands) {
    if (c.command == 0 && c.field == code) out.push_back(c.text);
  }
  return out;
}

std::string FunctionRun::Field(int32_t code) const {
  auto all = Fields(code);
  // When a field is emitted twice, the later value wins.
  return all.empty() ? "" : all.back();
}

bool FunctionRun::Has(int32_t command, int32_t field) const { return IndexOf(command, field) >= 0; }

// A negative field matches any field. For example, in a cancellation IndexOf(30, 515) is 1,
// because the date prompt comes second.
int FunctionRun::IndexOf(int32_t command, int32_t field) const {
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].command == command && (field < 0 || commands[i].field == field)) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> FunctionRun::Texts(int32_t command) const {
  std::vector<std::string> out;
  for (const Emitted& c : commands) {
    if (c.command == command) out.push_back(c.text);
  }
  return out;
}

Answers& Answers::Menu(std::string choice) {
  menus_.push_back(std::move(choice));
  return *this;
}

Answers& Answers::Field(int32_t code, std::string value) {
  fields_[code] = std::move(value);
  return *this;
}

// Menus are consumed in queue order, and a menu beyond the queue fails the test and replies -1.
// Field values are looked up by field code, so the same value answers every repeat of that prompt.
// The std::function holds its own copy of this object, so the caller's menu position never
// advances.
Reply Answers::operator()(const Emitted& c) {
  switch (c.command) {
    case 20:
      return {"0", 0};
    case 21:
      if (next_menu_ < menus_.size()) return {menus_[next_menu_++], 0};
      ADD_FAILURE() << "unplanned menu: " << c.text;
      return {"", -1};
    case 30:
    case 34: {
      auto it = fields_.find(c.field);
      if (it != fields_.end()) return {it->second, 0};
      ADD_FAILURE() << "unplanned field " << c.field << ": " << c.text;
      return {"", -1};
    }
    default:
      return {"", 0};
  }
}

FunctionRun RunFunction(LoadedSim& sim, const Start& start, const Answerer& answer, int max_steps) {
  FunctionRun run;
  // The clock gives the start its date as yyyymmdd and its time as hhnnss. The operator name is
  // always "operador".
  const TDateTime now = Clock::Get().Now();
  const std::string date = FormatDateTime("yyyymmdd", now), time = FormatDateTime("hhnnss", now);
  run.start = sim.Inicia(start.function, start.amount.c_str(), start.document.c_str(), date.c_str(), time.c_str(),
                         "operador", start.restrictions.c_str());
  run.result = run.start;
  // Any start other than continue returns with result equal to start and no commands.
  if (run.start != clisitef::kResultContinue) return run;
  // A single buffer carries both directions: Continua writes the command text into it and reads
  // the reply from it.
  std::vector<char> buffer(clisitef::kCommandBufferSize, '\0');
  int32_t continuation = 0;
  for (int step = 0; step < max_steps; ++step) {
    // Each output is preset to -99, so a value the library does not write shows as -99 in the
    // recorded command.
    int32_t command = -99, field = -99;
    int16_t minimum = -99, maximum = -99;
    const int32_t r = sim.Continua(&command, &field, &minimum, &maximum, buffer.data(), clisitef::kCommandBufferSize,
                                   continuation);
    // The text ends at the first NUL, so the buffer must stay terminated.
    const std::string text(buffer.data());
    if (r != clisitef::kResultContinue) {
      run.result = r;
      run.final_text = text;
      return run;
    }
    Emitted c{command, field, minimum, maximum, text};
    run.commands.push_back(c);
    const Reply reply = answer(c);
    std::memset(buffer.data(), 0, buffer.size());
    // The zeroing and the size-1 limit keep a NUL at the end. A buffer of N bytes passes at most
    // N-1 reply characters.
    std::memcpy(buffer.data(), reply.text.data(), std::min(reply.text.size(), buffer.size() - 1));
    // The reply's continuation goes back to the library on the next call. Tests use -1 to cancel.
    continuation = reply.continuation;
  }
  // Running out of steps records a failure, and result keeps the start code of 10000.
  ADD_FAILURE() << "the function did not end within " << max_steps << " commands";
  return run;
}

}  // namespace lumora::test
