/*
 * Sets up each driver test against the real driver and a simulated library in a temporary folder.
 * The constructor points the library at that folder through CLISITEF_SIM_HOME and writes its
 * settings file. It then builds the facade and its driver and wires every facade event to append a
 * line to events, answering from the queues a test fills. Settings, Roteiro, Script and
 * Inicializar must run before the calls they affect, because the library reads the settings file
 * when it is configured. Registro and its filters read back the record the library writes. TestLib
 * loads the small test library with dlopen and calls its control exports by name.
 */
#include "clisitef_fixture.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/strings.h"

namespace lumora::test {

namespace {

// Zero poll delay and short poll counts keep the simulated waits from taking real time. Settings
// writes these first and then adds its own keys.
constexpr const char* kFastSettings =
    "[PinPad]\nPresence=1\n"
    "[Simulator]\nPollDelayMs=0\nCardPolls=2\nPinPolls=1\nHostPolls=2\nPixPolls=3\nSlowPolls=12\n";

// Looks the export up on every call. A library built without it fails the test with a
// runtime_error that names the symbol.
template <typename T>
T Symbol(void* handle, const char* name) {
  void* p = ::dlsym(handle, name);
  if (p == nullptr) throw std::runtime_error(std::string("test library without ") + name);
  return reinterpret_cast<T>(p);
}

// Reverses the record file's escaping of one field.
std::string Unescape(const std::string& t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\\' || i + 1 >= t.size()) {
      out += t[i];
      continue;
    }
    // Step past the backslash to the escape letter; the loop's own increment then moves beyond it.
    const char c = t[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == '\\') out += '\\';
    else if (c == 'x' && i + 2 < t.size()) {
      // The two digits after "x" are parsed as base 16, and i is then moved onto the second digit.
      out += static_cast<char>(std::stoi(t.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += '\\';
      out += c;
    }
  }
  return out;
}

}  // namespace

// ---- test library ------------------------------------------------------------------

TestLib::TestLib(const std::string& dir) {
  // The directory is concatenated as given, so it must end with a separator. RTLD_NOW resolves
  // every symbol at load, so a broken library fails here and not at its first call.
  const std::string path = dir + "CliSiTef32I.dll";
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + ::dlerror());
  // The library keeps its state in one static object for as long as it stays loaded, and a second
  // dlopen of the same path returns the same image, so each TestLib starts from defaults.
  Reset();
}

TestLib::~TestLib() { ::dlclose(handle_); }

void TestLib::Reset() { Symbol<void (*)()>(handle_, "TestLib_Reset")(); }

void TestLib::SetInt(const char* key, int value) {
  Symbol<void (*)(const char*, int32_t)>(handle_, "TestLib_SetInt")(key, value);
}

void TestLib::SetText(const char* key, const char* value) {
  Symbol<void (*)(const char*, const char*)>(handle_, "TestLib_SetText")(key, value);
}

// The library ends each call line with a newline, so the split leaves an empty last piece, which
// is dropped.
std::vector<std::string> TestLib::Calls() const {
  std::string all = Symbol<const char* (*)()>(handle_, "TestLib_Calls")();
  std::vector<std::string> out = Split(all, '\n');
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Folders fixed at build time through these macros.
std::string SimDir() { return CLISITEF_SIM_DIR; }
std::string TestLibDir() { return CLISITEF_TESTLIB_DIR; }
std::string TestLibPartialDir() { return CLISITEF_TESTLIB_PARTIAL_DIR; }

// ---- fixture -----------------------------------------------------------------------

CliSiTefTest::CliSiTefTest() : clock_(EncodeDateTime({2025, 11, 26, 15, 48, 41, 0})), scoped_(&clock_) {
  ::setenv("CLISITEF_SIM_HOME", dir_.path().c_str(), 1);
  // The variable set above already names the temporary folder, so this first settings file has
  // script mode off and no extras.
  Settings();
  facade_ = std::make_unique<TKaCliSiTef>();
  // A null driver means the facade has no driver for this kind; throwing here fails the test at
  // setup instead of at the first d() call.
  driver_ = DriverCliSiTef(f());
  if (driver_ == nullptr) throw std::runtime_error("the facade did not create the CliSiTef driver");
  f().SetPathBackup(dir_.path() + "TEF");
  f().SetArqLOG(dir_.path() + "tef.log");
  // Waits of the facade move the manual clock instead of sleeping, so timeouts pass instantly and
  // predictably.
  f().OnEsperar = [this](int ms) { clock_.AdvanceMs(ms); };
  f().SetModoServico(true);
  f().SetAutoFinalizarCupom(false);

  // Only opmYesNo gets an answer, taken from yesNo; for every other operation r keeps the value
  // the facade passed in.
  f().OnExibeMsg = [this](TKaCliSiTefOperacaoMensagem op, const std::string& msg, TModalResult& r) {
    events.push_back("Msg " + NomeEnum(op) + " " + msg);
    if (op == opmYesNo) r = yesNo;
  };
  // Printer commands all report success with 1, and the printer state always reads as "L".
  f().OnComandaECF = [](TKaCliSiTefOperacaoECF, TKaCliSiTefResp*, int& ret) { ret = 1; };
  f().OnComandaImpressao = [](int&, TKaCliSiTefResp&, bool) {};
  f().OnComandaECFAbreVinculado = [](const std::string&, const std::string&, Currency, int& ret) { ret = 1; };
  f().OnComandaECFImprimeVia = [](TKaCliSiTefTipoRelatorio, int, const std::vector<std::string>&, int& ret) {
    ret = 1;
  };
  f().OnInfoECF = [](TKaCliSiTefInfoECF, std::string& ret) { ret = "L"; };
  f().OnCaixaMensagemModal = [this](const std::string& texto) { caixas.push_back(texto); };

  // The event line records the title and options before answering. With an empty queue, item and
  // voltar are left as the facade set them. kMenuVoltar sets voltar instead of choosing an item.
  f().OnExibeMenu = [this](const std::string& titulo, const std::vector<std::string>& opcoes, int& item,
                           bool& voltar) {
    std::string e = "Menu " + titulo;
    for (const auto& o : opcoes) e += "|" + o;
    events.push_back(e);
    if (menus.empty()) return;  // item stays -1
    const int escolha = menus.front();
    menus.pop_front();
    if (escolha == kMenuVoltar) voltar = true;
    else item = escolha;
  };
  // Shared by the field and check events. An empty queue leaves the preset answer and both flags
  // untouched. kVoltar sets voltar, kCancelar clears digitado, and any other text replaces the
  // answer.
  auto responder = [](std::deque<std::string>& fila, std::string& resposta, bool& digitado, bool& voltar) {
    if (fila.empty()) return;
    const std::string a = fila.front();
    fila.pop_front();
    if (a == kVoltar) voltar = true;
    else if (a == kCancelar) digitado = false;
    else resposta = a;
  };
  f().OnObtemCampo = [this, responder](const std::string& titulo, int minimo, int maximo, int campo,
                                       TKaCliSiTefCliSiTefOperacaoCampo op, std::string& resposta, bool& digitado,
                                       bool& voltar) {
    // The line is built before responder runs, so its last part is the preset answer the facade
    // offered, not the reply.
    events.push_back("Campo " + titulo + "|" + std::to_string(minimo) + "|" + std::to_string(maximo) + "|" +
                     std::to_string(campo) + "|" + std::to_string(static_cast<int>(op)) + "|" + resposta);
    responder(campos, resposta, digitado, voltar);
  };
  f().OnObtemCheque = [this, responder](const std::string& titulo, int campo, TKaCliSiTefCliSiTefOperacaoCampo op,
                                        std::string& resposta, bool& digitado, bool& voltar) {
    events.push_back("Cheque " + titulo + "|" + std::to_string(campo) + "|" + std::to_string(static_cast<int>(op)) +
                     "|" + resposta);
    responder(cheques, resposta, digitado, voltar);
  };
  f().OnObterSenha = [this](const std::string& titulo, bool& voltar) {
    events.push_back("Senha " + titulo);
    voltar = senhaVoltar;
  };
  // Each poll uses one queued value for parar; once the queue is empty, parar stays as the facade
  // passed it.
  f().OnAguardaResp = [this](const std::string& arquivo, int timeout, bool& parar) {
    events.push_back("Aguarda " + arquivo + "|" + std::to_string(timeout));
    if (!interromper.empty()) {
      parar = interromper.front();
      interromper.pop_front();
    }
  };
  f().OnExibeQRCode = [this](const std::string& qr) { events.push_back("QR " + qr); };

  // The driver loads the simulated library from SimDir and talks to the loopback address, with
  // fixed store, terminal and operator codes.
  d().SetPathDLL(SimDir());
  d().SetEnderecoIP("127.0.0.1");
  d().SetCodigoLoja("00000000");
  d().SetNumeroTerminal("AG000101");
  d().SetOperador("CAIXA");
  d().SetModoServico(true);
}

CliSiTefTest::~CliSiTefTest() {
  // The facade is destroyed before the variable is removed, so its driver's shutdown still runs
  // against the temporary folder.
  facade_.reset();
  ::unsetenv("CLISITEF_SIM_HOME");
}

// The log is written in the single-byte codepage and converted here, so tests can compare it with
// UTF-8 literals.
std::string CliSiTefTest::LogText() const { return AnsiToUtf8(ReadFile(dir_.path() + "tef.log")); }

bool CliSiTefTest::LogHas(const std::string& line) const {
  // Matches one whole log entry: the text after the " - " separator up to CR LF, so a line that
  // only starts with the given text doesn't match.
  return LogText().find(" - " + line + "\r\n") != std::string::npos;
}

// The file is rewritten from scratch each time, so extras passed to an earlier call are lost. Each
// extra line is trimmed. "[name]" sets the section, and "key=value" is split at the first "=" and
// written to the current section. Keys before any section go to the unnamed section, and other
// lines are ignored.
void CliSiTefTest::Settings(const std::string& extra) {
  const std::string pasta = dir_.path() + "dll/";
  ForceDirectories(pasta);
  const std::string arquivo = pasta + "CliSiTefSim.ini";
  WriteFile(arquivo, kFastSettings);
  TIniFile ini(arquivo);
  ini.WriteString("Script", "Record", dir_.path() + "record.txt");
  // An empty script path keeps the library out of script mode.
  ini.WriteString("Script", "File", script_ ? dir_.path() + "script.txt" : "");
  std::string secao;
  for (const std::string& bruta : Split(extra, '\n')) {
    const std::string linha = Trim(bruta);
    if (linha.size() > 2 && linha.front() == '[' && linha.back() == ']') {
      secao = linha.substr(1, linha.size() - 2);
    } else if (const size_t igual = linha.find('='); igual != std::string::npos) {
      ini.WriteString(secao, linha.substr(0, igual), linha.substr(igual + 1));
    }
  }
}

// The script is rewritten on every call. The settings file is rewritten only when script mode
// first turns on, since afterwards it already names script.txt; that rewrite drops any extras from
// an earlier Settings call.
void CliSiTefTest::Roteiro(const std::string& script) {
  WriteFile(dir_.path() + "script.txt", script);
  if (!script_) {
    script_ = true;
    Settings();
  }
}

void CliSiTefTest::Script(const std::string& script) {
  Roteiro(script);
  // Initialises only once, so later scripts reuse the configured driver. The record and the events
  // are cleared after this, so initialisation calls don't show in what the test checks.
  if (!d().Inicializado()) Inicializar();
  std::remove((dir_.path() + "record.txt").c_str());
  LimparEventos();
}

void CliSiTefTest::Inicializar(const std::string& extra_settings) {
  // Extra settings replace the whole settings file before the facade initialises.
  if (!extra_settings.empty()) Settings(extra_settings);
  f().Inicializar(gpCliSiTef);
}

std::vector<std::vector<std::string>> CliSiTefTest::Registro() const {
  std::vector<std::vector<std::string>> out;
  const std::string caminho = dir_.path() + "record.txt";
  if (!FileExists(caminho)) return out;
  // A missing record file gives an empty list. Blank lines are skipped, and fields are unescaped
  // only after splitting at TAB, so an escaped TAB inside a field doesn't split it.
  for (const std::string& linha : Split(ReadFile(caminho), '\n')) {
    if (linha.empty()) continue;
    std::vector<std::string> campos = Split(linha, '\t');
    for (auto& c : campos) c = Unescape(c);
    out.push_back(campos);
  }
  return out;
}

std::vector<std::vector<std::string>> CliSiTefTest::Registros(const std::string& tipo) const {
  std::vector<std::vector<std::string>> out;
  for (auto& r : Registro())
    if (!r.empty() && r[0] == tipo) out.push_back(r);
  return out;
}

// The first "answer" after each "start" is skipped, and so is one before any start, because
// primeira begins true; this lines answer i up with command i. Missing columns read as empty
// strings.
std::vector<std::pair<std::string, std::string>> CliSiTefTest::Respostas() const {
  std::vector<std::pair<std::string, std::string>> out;
  bool primeira = true;
  for (auto& r : Registro()) {
    if (r.empty()) continue;
    if (r[0] == "start") primeira = true;
    if (r[0] != "answer") continue;
    if (primeira) {
      primeira = false;
      continue;
    }
    out.emplace_back(r.size() > 1 ? r[1] : "", r.size() > 2 ? r[2] : "");
  }
  return out;
}

std::vector<std::string> CliSiTefTest::Mensagens() const {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.rfind("Msg ", 0) == 0) out.push_back(e);
  return out;
}

}  // namespace lumora::test
