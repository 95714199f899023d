#pragma once
// TServiceHost: what the data module needs from the process that hosts it:
// the service log, the settings file and the print queue. The service object
// implements it; tests implement it with an in-memory log. Every method may
// be called from any thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/ini_file.h"

namespace lumora {

class TPrintQueue;
class TKaCliSiTef;
class TTefEventSink;
class TTefPort;

// Makes the data module's TEF port over its TEF component, with the
// operation in progress as the component's event sink. Called once, while
// the data module is built; none: the CliSiTef port. Tests give one to
// script the library or to reach the component the port drives.
using TTefPortFactory = std::function<std::unique_ptr<TTefPort>(TKaCliSiTef& tef, TTefEventSink& sink)>;

class TServiceHost {
 public:
  virtual ~TServiceHost() = default;
  // Appends one line to the service log.
  virtual void WriteServiceLog(const std::string& text) = 0;
  // The settings file beside the executable.
  virtual TIniFile& iniConfig() = 0;
  // Runs f with the print queue (null while the service is stopped); the
  // queue is not destroyed while f runs. f must be short.
  virtual void WithPrintQueue(const std::function<void(TPrintQueue*)>& f) = 0;
};

}  // namespace lumora
