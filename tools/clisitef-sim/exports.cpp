// The twelve exported entry points of the stand-in TEF library. Each one
// hands its arguments to SimLibrary, which never lets an exception out; the
// types are checked against the project's contract header so the driver and
// the library cannot drift apart.
#include <type_traits>

#include "sim_library.h"
#include "tef/clisitef/clisitef_api.h"

// extern "C" keeps the names unmangled so a loader finds them under their plain names, and default
// visibility exports them even when the library's symbols are hidden by default.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

using lumora::sim::SimLibrary;

// Every entry point below goes through SimLibrary::Get() and returns its result unchanged.
SIM_EXPORT int32_t ConfiguraIntSiTefInterativoEx(const char* server_address, const char* store_code,
                                                 const char* terminal_code, int32_t reserved,
                                                 const char* additional_parameters) {
  return SimLibrary::Get().Configure(server_address, store_code, terminal_code, reserved, additional_parameters);
}

SIM_EXPORT int32_t IniciaFuncaoSiTefInterativo(int32_t function_code, const char* amount,
                                               const char* fiscal_document, const char* fiscal_date,
                                               const char* fiscal_time, const char* operator_id,
                                               const char* restrictions) {
  return SimLibrary::Get().Start(function_code, amount, fiscal_document, fiscal_date, fiscal_time, operator_id,
                                 restrictions);
}

// The caller's pointer is handed on untouched.
SIM_EXPORT int32_t LeTrilha3(void* scratch) { return SimLibrary::Get().Track3(scratch); }

// Both secure card reads take no arguments and go to NotOffered with their own name, so the one
// handler can tell which entry point was called.
SIM_EXPORT int32_t LeCartaoSeguro(void) { return SimLibrary::Get().NotOffered("LeCartaoSeguro"); }

SIM_EXPORT int32_t LeCartaoDiretoSeguro(void) { return SimLibrary::Get().NotOffered("LeCartaoDiretoSeguro"); }

// All five arguments are passed, the unused ones included, so the signature stays the one the
// contract names.
SIM_EXPORT int32_t LeCartaoDiretoEx(char* buffer1, char* identification, char* additional_text, int16_t unused16,
                                    int32_t reserved) {
  return SimLibrary::Get().DirectCardRead(buffer1, identification, additional_text, unused16, reserved);
}

// The driver's command loop calls this repeatedly; the pointers and buffer receive the next
// command, and continuation carries the answer to the one before.
SIM_EXPORT int32_t ContinuaFuncaoSiTefInterativo(int32_t* next_command, int32_t* field_code, int16_t* minimum_size,
                                                 int16_t* maximum_size, char* buffer, int32_t buffer_size,
                                                 int32_t continuation) {
  return SimLibrary::Get().Continue(next_command, field_code, minimum_size, maximum_size, buffer, buffer_size,
                                    continuation);
}

SIM_EXPORT int32_t FinalizaFuncaoSiTefInterativo(int32_t confirm, const char* fiscal_document,
                                                 const char* fiscal_date, const char* fiscal_time,
                                                 const char* additional_parameters) {
  // An absent parameter text is still this entry point's call, not the other one's.
  return SimLibrary::Get().Finalise("FinalizaFuncaoSiTefInterativo", confirm, fiscal_document, fiscal_date,
                                    fiscal_time, additional_parameters ? additional_parameters : "");
}

// This variant has no parameter text and passes nullptr, which Finalise can tell apart from the
// empty text the other finalise entry point passes.
SIM_EXPORT int32_t FinalizaTransacaoSiTefInterativo(int32_t confirm, const char* fiscal_document,
                                                    const char* fiscal_date, const char* fiscal_time) {
  return SimLibrary::Get().Finalise("FinalizaTransacaoSiTefInterativo", confirm, fiscal_document, fiscal_date,
                                    fiscal_time, nullptr);
}

// The message is handed on as given, with no check here.
SIM_EXPORT int32_t EscreveMensagemPermanentePinPad(const char* message) {
  return SimLibrary::Get().PinPadMessage(message);
}

// Both texts are forwarded as they arrive, null included.
SIM_EXPORT int32_t ObtemQuantidadeTransacoesPendentes(const char* date, const char* fiscal_document) {
  return SimLibrary::Get().PendingCount(date, fiscal_document);
}

// The result comes straight from the library with no arguments to check.
SIM_EXPORT int32_t VerificaPresencaPinPad(void) { return SimLibrary::Get().PinPadPresence(); }

// Each check compares the type of the function's address with the contract's pointer type of the
// same name prefixed with T, so LeTrilha3 is checked against TLeTrilha3; any difference in return
// or parameter types stops the build with that message.
#define SIM_CHECK(name) static_assert(std::is_same_v<decltype(&name), T##name>, #name " differs from the contract")
// All twelve exports above have a check; a new export needs its own line here.
SIM_CHECK(ConfiguraIntSiTefInterativoEx);
SIM_CHECK(IniciaFuncaoSiTefInterativo);
SIM_CHECK(LeTrilha3);
SIM_CHECK(LeCartaoSeguro);
SIM_CHECK(LeCartaoDiretoSeguro);
SIM_CHECK(LeCartaoDiretoEx);
SIM_CHECK(ContinuaFuncaoSiTefInterativo);
SIM_CHECK(FinalizaFuncaoSiTefInterativo);
SIM_CHECK(FinalizaTransacaoSiTefInterativo);
SIM_CHECK(EscreveMensagemPermanentePinPad);
SIM_CHECK(ObtemQuantidadeTransacoesPendentes);
SIM_CHECK(VerificaPresencaPinPad);
