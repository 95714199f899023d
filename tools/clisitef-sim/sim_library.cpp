/*
 * Implements the single library instance behind the exported CliSiTef entry points. Each entry
 * runs its body through Call under one mutex, which turns exceptions into result codes. Resolve
 * finds the settings file, log and control folder from kHomeVariable or from this library's own
 * path. Configure must succeed before a function starts. Start installs a script or built-in
 * dialogue, and Continue steps it until it returns something other than 10000; an approved end is
 * then added to the journal as pending. Finalise later confirms or undoes pending entries by
 * document. Every call is recorded and logged, with card answers masked.
 */
#include "sim_library.h"

#include <dlfcn.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "sim_functions.h"
#include "sim_payment.h"
#include "sim_receipt.h"
#include "sim_text.h"
#include "tef/clisitef/clisitef_api.h"

namespace lumora::sim {
namespace {

constexpr const char* kSettingsFile = "CliSiTefSim.ini";
constexpr const char* kLogFile = "CliSiTefSim.log";
constexpr const char* kControlFolder = "CliSiTef/NaoExcluirControleCliSiTef/";

// The configuration results that leave the library unconfigured.
bool IsConfigurationFailure(int32_t r) { return (r >= 1 && r <= 3) || (r >= 6 && r <= 8) || (r >= 10 && r <= 13); }

// dladdr on a function of this file locates the shared object that holds it. realpath resolves
// links and falls back to the unresolved name. An empty result means no path was found.
std::string OwnPath() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&OwnPath), &info) || !info.dli_fname) return "";
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

// Copies at most size - 1 bytes and always terminates, so "ABCDEF" into a 4-byte buffer leaves
// "ABC". A null buffer or zero size is left untouched.
void CopyOut(char* buffer, size_t size, const std::string& text) {
  if (!buffer || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// 8-bit text as it goes into the log.
std::string Shown(const std::string& ansi) { return AnsiToUtf8(ansi); }

// An answer to a card field as it goes into the log: card number reduced to
// its first six and last four digits, expiry and security code replaced.
std::string ShownAnswer(int32_t field, const std::string& ansi) {
  // A 16-digit number such as 1234567890123456 is logged as 123456******3456. Numbers shorter than
  // 13 characters are starred completely.
  if (ansi.empty()) return ansi;
  if (field == 512) {
    if (ansi.size() < 13) return std::string(ansi.size(), '*');
    return ansi.substr(0, 6) + std::string(ansi.size() - 10, '*') + ansi.substr(ansi.size() - 4);
  }
  if (field == 513) return "****";
  if (field == 514) return "***";
  return Shown(ansi);
}

}  // namespace

// A function-local static, so every entry point shares one instance.
SimLibrary& SimLibrary::Get() {
  static SimLibrary instance;
  return instance;
}

// Only a JournalError also discards the running dialogue; other exceptions leave it in place.
// Out-of-memory returns -4, and any other exception returns kResultInvalidCall.
int32_t SimLibrary::Call(const char* entry, const std::function<int32_t()>& body) {
  std::lock_guard<std::mutex> lock(mu_);
  try {
    return body();
  } catch (const std::bad_alloc&) {
    Log(std::string(entry) + ": sem memoria");
    return -4;
  } catch (const JournalError& e) {
    dialogue_.reset();
    Log(std::string(entry) + ": falha no arquivo de controle: " + e.what());
    return kResultJournalFailure;
  } catch (const std::exception& e) {
    Log(std::string(entry) + ": erro: " + e.what());
    return kResultInvalidCall;
  } catch (...) {
    return kResultInvalidCall;
  }
}

// With kHomeVariable set to /opt/tef, settings and log come from /opt/tef/dll/ and the journal
// from /opt/tef/CliSiTef/NaoExcluirControleCliSiTef/. Without it, a library in /x/dll/ uses /x/ as
// the base, while one in /y/ uses /y/ itself. The journal is replaced each time.
void SimLibrary::Resolve() {
  const char* home = std::getenv(kHomeVariable);
  std::string f;
  if (home && *home) {
    f = IncludeTrailingPathDelimiter(home);
    dll_dir_ = f + "dll/";
  } else {
    dll_dir_ = ExtractFilePath(OwnPath());
    const std::string folder = ExcludeTrailingPathDelimiter(dll_dir_);
    f = ExtractFileName(folder) == "dll" ? ExtractFilePath(folder) : dll_dir_;
  }
  control_dir_ = f + kControlFolder;
  log_.SetPath(dll_dir_ + kLogFile);
  std::vector<std::string> warnings;
  settings_ = LoadSettings(dll_dir_ + kSettingsFile, warnings);
  recorder_.SetPath(settings_.record_file);
  journal_ = std::make_unique<Journal>(control_dir_);
  resolved_ = true;
  Log("Configuracoes: " + dll_dir_ + kSettingsFile + ", controle: " + control_dir_ +
      (settings_.script_file.empty() ? "" : ", roteiro: " + settings_.script_file));
  for (const std::string& w : warnings) Log("Aviso: " + w);
}

void SimLibrary::Abandon(const std::string& why) {
  if (!dialogue_) return;
  dialogue_.reset();
  Log("Funcao em andamento abandonada: " + why);
}

// Resolves again on every call, so edited settings take effect at configuration, and any function
// in progress is abandoned. Checks run in order: an empty trimmed server gives 1, an empty store
// 2, and a terminal that is not exactly eight characters (untrimmed) 3. After that, an optional
// forced result from settings applies.
int32_t SimLibrary::Configure(const char* server, const char* store, const char* terminal, int32_t reserved,
                              const char* parameters) {
  return Call("ConfiguraIntSiTefInterativoEx", [&]() -> int32_t {
    Resolve();
    const std::string s = CArg(server), l = CArg(store), t = CArg(terminal), p = CArg(parameters);
    Record({"configure", RecordText(s), RecordText(l), RecordText(t), std::to_string(reserved), RecordText(p)});
    Abandon("nova configuracao");
    configured_ = false;
    int32_t result = 0;
    if (Trim(s).empty()) {
      result = 1;
    } else if (Trim(l).empty()) {
      result = 2;
    } else if (t.size() != 8) {
      result = 3;
    } else if (settings_.config_result) {
      result = *settings_.config_result;
    }
    // Only a failure code clears the library; on failure the server, store and terminal keep the
    // values from the last successful configuration.
    configured_ = !IsConfigurationFailure(result);
    if (configured_) {
      server_ = s;
      store_ = l;
      terminal_ = t;
    }
    Log("ConfiguraIntSiTefInterativoEx Endereco=" + Shown(s) + " Loja=" + Shown(l) + " Terminal=" + Shown(t) +
        " Parametros=" + Shown(p) + " -> " + std::to_string(result));
    return result;
  });
}

// Each dialogue gets its own copy of the settings and codes, but the journal is shared by a raw
// pointer owned by journal_. cents is empty when the amount does not parse.
FunctionContext SimLibrary::Context(int32_t function, const std::string& amount, const char* document,
                                    const char* date, const char* time, const char* operator_id,
                                    const char* restrictions) const {
  FunctionContext ctx;
  ctx.settings = settings_;
  ctx.journal = journal_.get();
  ctx.function = function;
  ctx.cents = ParseCents(amount);
  ctx.document = Trim(CArg(document));
  ctx.fiscal_date = CArg(date);
  ctx.fiscal_time = CArg(time);
  ctx.operator_id = CArg(operator_id);
  ctx.restrictions = CArg(restrictions);
  ctx.store_code = store_;
  ctx.terminal_code = terminal_;
  return ctx;
}

// The script is read again on every start, so the file may change between functions. A configured
// file that cannot be opened throws std::runtime_error, which Call logs and turns into
// kResultInvalidCall.
std::unique_ptr<Script> SimLibrary::LoadScript() const {
  if (settings_.script_file.empty()) return nullptr;
  std::ifstream in(settings_.script_file, std::ios::binary);
  if (!in) throw std::runtime_error("roteiro nao encontrado: " + settings_.script_file);
  std::ostringstream text;
  text << in.rdbuf();
  return std::make_unique<Script>(ParseScript(text.str()));
}

// The Pix function number from settings is tested before the switch, so it takes precedence over a
// built-in number it equals. Unknown numbers give null.
std::unique_ptr<Dialogue> SimLibrary::BuiltInFunction(const FunctionContext& ctx) const {
  using Kind = PaymentDialogue::Kind;
  if (ctx.function == settings_.pix_function) return std::make_unique<PaymentDialogue>(ctx, Kind::kPix);
  switch (ctx.function) {
    case 0: return std::make_unique<PaymentDialogue>(ctx, Kind::kChoose);
    case 2: return std::make_unique<PaymentDialogue>(ctx, Kind::kDebit);
    case 3: return std::make_unique<PaymentDialogue>(ctx, Kind::kCredit);
    case 110: return std::make_unique<AdminDialogue>(ctx);
    case 112:
    case 113:
    case 114: return std::make_unique<ReprintDialogue>(ctx, ctx.function);
    case 200: return std::make_unique<CancellationDialogue>(ctx);
    default: return nullptr;
  }
}

// An unconfigured library returns -1 before anything is abandoned. Past that point, a running
// function is always abandoned, even when StartResult or a script's start result then returns
// without installing a new dialogue.
int32_t SimLibrary::Start(int32_t function, const char* amount, const char* document, const char* date,
                          const char* time, const char* operator_id, const char* restrictions) {
  return Call("IniciaFuncaoSiTefInterativo", [&]() -> int32_t {
    EnsureResolved();
    const std::string a = CArg(amount);
    Record({"start", std::to_string(function), RecordText(a), RecordText(CArg(document)), RecordText(CArg(date)),
            RecordText(CArg(time)), RecordText(CArg(operator_id)), RecordText(CArg(restrictions))});
    Log("IniciaFuncaoSiTefInterativo Funcao=" + std::to_string(function) + " Valor=" + Shown(a) +
        " Documento=" + Shown(CArg(document)) + " Data=" + Shown(CArg(date)) + " Hora=" + Shown(CArg(time)) +
        " Operador=" + Shown(CArg(operator_id)) + " Restricoes=" + Shown(CArg(restrictions)));
    if (!configured_) {
      Log("IniciaFuncaoSiTefInterativo -> -1 (nao configurada)");
      return -1;
    }
    Abandon("nova funcao iniciada");
    if (settings_.start_result) {
      Log("IniciaFuncaoSiTefInterativo -> " + std::to_string(*settings_.start_result) + " (StartResult)");
      return *settings_.start_result;
    }
    FunctionContext ctx = Context(function, a, document, date, time, operator_id, restrictions);
    std::unique_ptr<Dialogue> dialogue;
    if (auto script = LoadScript()) {
      if (script->start_result != 10000) {
        Log("IniciaFuncaoSiTefInterativo -> " + std::to_string(script->start_result) + " (roteiro)");
        return script->start_result;
      }
      dialogue = std::make_unique<ScriptDialogue>(ctx, std::move(*script));
    } else {
      dialogue = BuiltInFunction(ctx);
    }
    if (!dialogue) {
      Log("IniciaFuncaoSiTefInterativo -> -3 (funcao desconhecida)");
      return kResultInvalidFunction;
    }
    // Pending entries are undone only once a new dialogue exists, and all of them are, whatever
    // their document.
    for (const JournalEntry& e : journal_->UndoPending()) {
      Record({"undo-pending", RecordText(e.document), RecordText(e.nsu)});
      Log("Transacao pendente desfeita: Documento=" + Shown(e.document) + " NSU=" + e.nsu);
    }
    dialogue_ = std::move(dialogue);
    return 10000;
  });
}

// The caller's buffer is read as the answer, up to size bytes whether or not it is terminated, and
// is then overwritten with the reply. asked_field_ holds the field of the previous command so that
// this answer can be masked in the log, and it is cleared before any check can return.
int32_t SimLibrary::Continue(int32_t* command, int32_t* field, int16_t* minimum, int16_t* maximum, char* buffer,
                             int32_t size, int32_t continuation) {
  return Call("ContinuaFuncaoSiTefInterativo", [&]() -> int32_t {
    EnsureResolved();
    if (!command || !field || !minimum || !maximum || !buffer || size <= 0) {
      Log("ContinuaFuncaoSiTefInterativo: argumentos invalidos");
      return kResultInvalidCall;
    }
    const std::string answer(buffer, ::strnlen(buffer, static_cast<size_t>(size)));
    Record({"answer", std::to_string(continuation), RecordText(answer)});
    Log(">> Continua=" + std::to_string(continuation) + " Buffer=" + ShownAnswer(asked_field_, answer));
    asked_field_ = 0;
    if (!configured_) {
      CopyOut(buffer, static_cast<size_t>(size), "");
      return -1;
    }
    if (!dialogue_) {
      CopyOut(buffer, static_cast<size_t>(size), "");
      Log("ContinuaFuncaoSiTefInterativo: nenhuma funcao em andamento");
      return kResultInvalidCall;
    }
    Command c;
    const int32_t r = dialogue_->Step(answer, continuation, c);
    // 10000 means the dialogue sent another command for the caller to handle.
    if (r == 10000) {
      *command = c.command;
      *field = c.field;
      asked_field_ = c.field;
      *minimum = c.minimum;
      *maximum = c.maximum;
      CopyOut(buffer, static_cast<size_t>(size), c.text);
      Log("<< Comando=" + std::to_string(c.command) + " TipoCampo=" + std::to_string(c.field) + " Min=" +
          std::to_string(c.minimum) + " Max=" + std::to_string(c.maximum) + " Buffer=" + Shown(c.text));
      // The configured delay applies only to poll commands.
      if (c.command == kCmdPoll && settings_.poll_delay_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settings_.poll_delay_ms));
      }
      return r;
    }
    *command = 0;
    *field = 0;
    *minimum = 0;
    *maximum = 0;
    CopyOut(buffer, static_cast<size_t>(size), dialogue_->FinalText());
    // Approved and FinalText are read before the dialogue is released. If Add then throws, the
    // dialogue is already gone and Call reports the journal failure.
    std::optional<JournalEntry> approved = dialogue_->Approved();
    dialogue_.reset();
    if (r == 0 && approved) {
      journal_->Add(*approved);
      Log("Transacao pendente: Documento=" + Shown(approved->document) + " NSU=" + approved->nsu);
    }
    Log("ContinuaFuncaoSiTefInterativo -> " + std::to_string(r));
    return r;
  });
}

// Serves the entry points both with and without parameters; a null parameters pointer selects the
// "finalize-tx" record. Finalising is refused while a function is in progress, and the call
// returns 0 even when no pending entry matched.
int32_t SimLibrary::Finalise(const char* entry, int32_t confirm, const char* document, const char* date,
                             const char* time, const char* parameters) {
  return Call(entry, [&]() -> int32_t {
    EnsureResolved();
    // A caller killed meanwhile leaves its transaction pending, never decided.
    if (settings_.finalise_delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(settings_.finalise_delay_ms));
    const std::string d = CArg(document);
    std::vector<std::string> record = {parameters ? "finalize" : "finalize-tx", std::to_string(confirm),
                                       RecordText(d), RecordText(CArg(date)), RecordText(CArg(time))};
    if (parameters) record.push_back(RecordText(CArg(parameters)));
    Record(record);
    Log(std::string(entry) + " Confirma=" + std::to_string(confirm) + " Documento=" + Shown(d) +
        " Data=" + Shown(CArg(date)) + " Hora=" + Shown(CArg(time)));
    if (!configured_) return -1;
    if (confirm != 0 && confirm != 1) return kResultInvalidCall;
    if (dialogue_) {
      Log(std::string(entry) + ": uma funcao esta em andamento");
      return kResultInvalidCall;
    }
    const auto changed = journal_->Finalise(Trim(d), confirm == 1);
    if (changed.empty()) Log(std::string(entry) + ": nenhuma transacao pendente com o documento " + Shown(d));
    for (const JournalEntry& e : changed) {
      Log(std::string(confirm ? "Transacao confirmada" : "Transacao desfeita") + ": NSU=" + e.nsu);
    }
    return 0;
  });
}

// The message is kept only when the configured PIN pad presence is 1.
int32_t SimLibrary::PinPadMessage(const char* message) {
  return Call("EscreveMensagemPermanentePinPad", [&]() -> int32_t {
    EnsureResolved();
    const std::string m = CArg(message);
    Record({"pinpad-message", RecordText(m)});
    Log("EscreveMensagemPermanentePinPad Mensagem=" + Shown(m));
    if (settings_.pinpad_presence != 1) return kResultPinPadUnavailable;
    pinpad_message_ = m;
    return 0;
  });
}

// The date must be empty or exactly eight digits; an empty date or document disables that filter.
int32_t SimLibrary::PendingCount(const char* date, const char* document) {
  return Call("ObtemQuantidadeTransacoesPendentes", [&]() -> int32_t {
    EnsureResolved();
    const std::string d = Trim(CArg(date)), doc = Trim(CArg(document));
    Record({"pending-count", RecordText(d), RecordText(doc)});
    if (!d.empty() && (d.size() != 8 || !AllDigits(d))) return kResultInvalidCall;
    const int count = journal_->CountPending(d, doc);
    Log("ObtemQuantidadeTransacoesPendentes Data=" + Shown(d) + " Documento=" + Shown(doc) + " -> " +
        std::to_string(count));
    return count;
  });
}

int32_t SimLibrary::PinPadPresence() {
  return Call("VerificaPresencaPinPad", [&]() -> int32_t {
    EnsureResolved();
    Record({"pinpad-presence"});
    Log("VerificaPresencaPinPad -> " + std::to_string(settings_.pinpad_presence));
    return settings_.pinpad_presence;
  });
}

// The configuration check comes before the caller's scratch area is cleared to
// kLeTrilha3ScratchSize bytes. A script whose start result is not 10000 returns that result after
// the running function has already been abandoned.
int32_t SimLibrary::Track3(void* scratch) {
  return Call("LeTrilha3", [&]() -> int32_t {
    EnsureResolved();
    Record({"track3"});
    if (!configured_) return -1;
    if (scratch) std::memset(scratch, 0, clisitef::kLeTrilha3ScratchSize);
    Abandon("leitura da trilha 3");
    FunctionContext ctx = Context(0, "", "", "", "", "", "");
    if (auto script = LoadScript()) {
      if (script->start_result != 10000) return script->start_result;
      dialogue_ = std::make_unique<ScriptDialogue>(ctx, std::move(*script));
    } else {
      dialogue_ = std::make_unique<Track3Dialogue>(ctx);
    }
    Log("LeTrilha3 -> 10000");
    return 10000;
  });
}

// Answers at once from settings without a dialogue and leaves any running function alone. The
// masked card number, the id and the id text are each cut to their buffer size by CopyOut.
int32_t SimLibrary::DirectCardRead(char* buffer1, char* identification, char* additional, int16_t unused16,
                                   int32_t reserved) {
  return Call("LeCartaoDiretoEx", [&]() -> int32_t {
    EnsureResolved();
    Record({"direct-card-read", std::to_string(unused16), std::to_string(reserved)});
    if (!configured_) return -1;
    if (settings_.pinpad_presence != 1) return kResultPinPadUnavailable;
    CopyOut(buffer1, clisitef::kLeCartaoDiretoBuffer1, MaskCard(settings_.card));
    CopyOut(identification, clisitef::kLeCartaoDiretoBuffer2, settings_.card_id);
    CopyOut(additional, clisitef::kLeCartaoDiretoBuffer3, Ansi(settings_.card_id_text));
    Log("LeCartaoDiretoEx -> 0 Identificacao=" + settings_.card_id);
    return 0;
  });
}

// Records and logs the call under the given entry name, then returns kResultInvalidCall.
int32_t SimLibrary::NotOffered(const char* entry) {
  return Call(entry, [&]() -> int32_t {
    EnsureResolved();
    Record({entry});
    Log(std::string(entry) + ": nao oferecida por esta biblioteca");
    return kResultInvalidCall;
  });
}

}  // namespace lumora::sim
