/*
 * Turns enumeration values into their identifier text for logs and messages. Each overload holds a
 * name table in ordinal order and hands it to one shared lookup. An ordinal outside the table
 * comes back as its decimal number instead of indexing past the array.
 */
#include "tef/base/KaCliSiTefClass_types.h"

#include <iterator>

namespace lumora {

namespace {
// N is deduced from the table's size. Example: v = -1 gives "-1", and v = 16 for TKaCliSiTefTipo
// gives "16".
template <size_t N>
std::string Nome(const char* const (&names)[N], int v) {
  if (v < 0 || static_cast<size_t>(v) >= N) return std::to_string(v);
  return names[v];
}
}  // namespace

std::string NomeEnum(TKaCliSiTefTipo v) {
  // Sixteen names for ordinals 0 to 15, matching kKaCliSiTefTipoCount. The positions must follow
  // the enum values.
  static const char* const n[] = {"gpNenhum",   "gpTefDial",   "gpTefDisc",     "gpHiperTef",
                                  "gpCliSiTef", "gpTefGpu",    "gpVeSPague",    "gpBanese",
                                  "gpTefAuttar", "gpGoodCard", "gpFoxWin",      "gpCliDTEF",
                                  "gpPetrocard", "gpCrediShop", "gpTicketCar",  "gpConvCard"};
  return Nome(n, v);
}

std::string NomeEnum(TKaCliSiTefOperacaoMensagem v) {
  // Ten names, so opmQRCode = 9 is the last valid index.
  static const char* const n[] = {"opmOK",           "opmYesNo",           "opmYesNoCustom", "opmExibirMsgOperador",
                                  "opmRemoverMsgOperador", "opmExibirMsgCliente", "opmRemoverMsgCliente",
                                  "opmDestaqueVia",  "opmExcept",          "opmQRCode"};
  return Nome(n, v);
}

std::string NomeEnum(TKaCliSiTefOperacaoECF v) {
  static const char* const n[] = {"opeAbreGerencial", "opeFechaGerencial", "opePulaLinhas",    "opeSubTotalizaCupom",
                                  "opeFechaCupom",    "opeFechaVinculado", "opeCancelaCupom",  "opeImprimePagamentos"};
  return Nome(n, v);
}

std::string NomeEnum(TKaCliSiTefTipoRelatorio v) {
  static const char* const n[] = {"trGerencial", "trVinculado"};
  return Nome(n, v);
}

std::string NomeEnum(TKaCliSiTefInfoECF v) {
  static const char* const n[] = {"ineSubTotal", "ineEstadoECF", "ineTotalAPagar"};
  return Nome(n, v);
}

// Index 5 is reqFinalizada; adding a state means appending its name at its ordinal.
std::string NomeEnum(TKaCliSiTefReqEstado v) {
  static const char* const n[] = {"reqNenhum",             "reqIniciando",          "reqCriandoArquivo",
                                  "reqAguardandoResposta", "reqConferindoResposta", "reqFinalizada"};
  return Nome(n, v);
}

std::string NomeEnum(TKaCliSiTefRespEstado v) {
  static const char* const n[] = {"respNenhum", "respAguardandoResposta", "respProcessando", "respConcluida"};
  return Nome(n, v);
}

}  // namespace lumora
