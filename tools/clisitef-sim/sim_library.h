#pragma once
// The state of the stand-in TEF library behind its twelve exports: where it
// lives (its folder, settings, log and the control folder with the journal),
// whether it is configured and for which server, store and terminal, and the
// function that runs in the command loop. The exports call it; every public
// operation takes the one lock, catches every exception (bad memory -4,
// journal failure -22, anything else -20) and never lets one out. Callers are
// expected to use it from one thread at a time; the lock keeps misuse from
// corrupting it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sim_dialogue.h"
#include "sim_journal.h"
#include "sim_log.h"
#include "sim_script.h"
#include "sim_settings.h"

namespace lumora::sim {

// Names the folder F that the library treats as the executable's folder.
inline constexpr const char* kHomeVariable = "CLISITEF_SIM_HOME";

class SimLibrary {
 public:
  static SimLibrary& Get();

  int32_t Configure(const char* server, const char* store, const char* terminal, int32_t reserved,
                    const char* parameters);
  int32_t Start(int32_t function, const char* amount, const char* document, const char* date, const char* time,
                const char* operator_id, const char* restrictions);
  int32_t Continue(int32_t* command, int32_t* field, int16_t* minimum, int16_t* maximum, char* buffer,
                   int32_t size, int32_t continuation);
  int32_t Finalise(const char* entry, int32_t confirm, const char* document, const char* date, const char* time,
                   const char* parameters);
  int32_t PinPadMessage(const char* message);
  int32_t PendingCount(const char* date, const char* document);
  int32_t PinPadPresence();
  int32_t Track3(void* scratch);
  int32_t DirectCardRead(char* buffer1, char* identification, char* additional, int16_t unused16,
                         int32_t reserved);
  int32_t NotOffered(const char* entry);

 private:
  SimLibrary() = default;
  int32_t Call(const char* entry, const std::function<int32_t()>& body);
  // Finds F, the settings, the log and the journal; reads the settings.
  void Resolve();
  void EnsureResolved() {
    if (!resolved_) Resolve();
  }
  void Log(const std::string& utf8) const { log_.Line(utf8); }
  void Record(const std::vector<std::string>& fields) const { recorder_.Write(fields); }
  void Abandon(const std::string& why);
  FunctionContext Context(int32_t function, const std::string& amount, const char* document, const char* date,
                          const char* time, const char* operator_id, const char* restrictions) const;
  // The script of script mode, or nullptr when the mode is off. Throws
  // std::runtime_error when the script cannot be read or parsed.
  std::unique_ptr<Script> LoadScript() const;
  std::unique_ptr<Dialogue> BuiltInFunction(const FunctionContext& ctx) const;

  std::mutex mu_;
  bool resolved_ = false;
  bool configured_ = false;
  std::string dll_dir_;
  std::string control_dir_;
  Settings settings_;
  SimLog log_;
  Recorder recorder_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<Dialogue> dialogue_;
  int32_t asked_field_ = 0;  // the field of the last command, whose answer comes next
  std::string server_, store_, terminal_;
  std::string pinpad_message_;
};

}  // namespace lumora::sim
