#include "payment/tef_port.h"

namespace lumora {

// The library's own rule for the fiscal document of a function: the seconds
// since midnight of its start, with that moment's date and time.
TFiscalStart FiscalStart(TDateTime when) {
  const DateParts p = DecodeDateTime(when);
  return {std::to_string(p.hour * 3600 + p.minute * 60 + p.second), FormatDateTime("yyyymmdd", when),
          FormatDateTime("hhnnss", when)};
}

}  // namespace lumora
