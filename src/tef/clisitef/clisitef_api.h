#pragma once
// The calling contract of the TEF library CliSiTef32I.dll: its twelve
// exported entry points as C function-pointer types, their export names in
// the order in which the driver binds them, and the sizes of the caller-owned
// buffers they fill. The CliSiTef driver binds the library through these
// types; the project's stand-in library defines its exports against them, so
// both sides agree on every argument.
//
// Every entry point uses the C calling convention and returns a 32-bit signed
// result. Texts are NUL-terminated 8-bit strings in Windows-1252; a "buffer"
// is a byte area owned by the caller that the library fills with a
// NUL-terminated text, never more than its size.
#include <cstddef>
#include <cstdint>

extern "C" {

// 1. Configures the library for one store and terminal. `reserved` is always
//    0. Result 0 = configured; 1-3, 6-8 and 10-13 are configuration failures.
typedef int32_t (*TConfiguraIntSiTefInterativoEx)(const char* server_address, const char* store_code,
                                                  const char* terminal_code, int32_t reserved,
                                                  const char* additional_parameters);

// 2. Starts a TEF function. `amount` has two decimals and a comma ("10,50"),
//    `fiscal_date` is "YYYYMMDD", `fiscal_time` "HHNNSS". Result 10000 = run
//    the command loop; 0 = finished successfully; anything else = failure.
typedef int32_t (*TIniciaFuncaoSiTefInterativo)(int32_t function_code, const char* amount,
                                                const char* fiscal_document, const char* fiscal_date,
                                                const char* fiscal_time, const char* operator_id,
                                                const char* restrictions);

// 3. Starts reading track 3 of a card; `scratch` is a 4-byte area of the
//    caller. Result 10000 = run the command loop.
typedef int32_t (*TLeTrilha3)(void* scratch);

// 4, 5. Bound (a library without them is refused) but never called, so the
//    project gives them no arguments.
typedef int32_t (*TLeCartaoSeguro)(void);
typedef int32_t (*TLeCartaoDiretoSeguro)(void);

// 6. Reads a card directly. The buffers have the sizes kLeCartaoDiretoBuffer1
//    to 3; the second receives the card identification, the third an optional
//    additional text. `unused16` is not set by the caller; `reserved` is 0.
typedef int32_t (*TLeCartaoDiretoEx)(char* buffer1, char* identification, char* additional_text,
                                     int16_t unused16, int32_t reserved);

// 7. One step of the command loop. In: the answer to the previous command in
//    `buffer` and the continuation code (kContinuaProsseguir, kContinuaVoltar,
//    kContinuaCancelar). Out: the next command, the field it refers to, the
//    field's size limits and the command text in `buffer`. Result 10000 = a
//    command is waiting; anything else = the function ended with that result.
typedef int32_t (*TContinuaFuncaoSiTefInterativo)(int32_t* next_command, int32_t* field_code,
                                                  int16_t* minimum_size, int16_t* maximum_size,
                                                  char* buffer, int32_t buffer_size,
                                                  int32_t continuation);

// 8. Confirms (1) or undoes (0) the transaction started with the fiscal
//    document number; `additional_parameters` is empty.
typedef int32_t (*TFinalizaFuncaoSiTefInterativo)(int32_t confirm, const char* fiscal_document,
                                                  const char* fiscal_date, const char* fiscal_time,
                                                  const char* additional_parameters);

// 9. The same without the additional parameters (point-of-sale mode).
typedef int32_t (*TFinalizaTransacaoSiTefInterativo)(int32_t confirm, const char* fiscal_document,
                                                     const char* fiscal_date, const char* fiscal_time);

// 10. Sets the message the PIN pad shows while idle.
typedef int32_t (*TEscreveMensagemPermanentePinPad)(const char* message);

// 11. Number of transactions still waiting for confirmation; `date` is
//     "yyyymmdd".
typedef int32_t (*TObtemQuantidadeTransacoesPendentes)(const char* date, const char* fiscal_document);

// 12. 1 = a PIN pad answers, 0 = none connected, -1 = library or PIN-pad
//     configuration error.
typedef int32_t (*TVerificaPresencaPinPad)(void);

}  // extern "C"

namespace lumora::clisitef {

// Export names, each beside its position in the binding order.
inline constexpr const char* kConfiguraIntSiTefInterativoEx = "ConfiguraIntSiTefInterativoEx";
inline constexpr const char* kIniciaFuncaoSiTefInterativo = "IniciaFuncaoSiTefInterativo";
inline constexpr const char* kLeTrilha3 = "LeTrilha3";
inline constexpr const char* kLeCartaoSeguro = "LeCartaoSeguro";
inline constexpr const char* kLeCartaoDiretoSeguro = "LeCartaoDiretoSeguro";
inline constexpr const char* kLeCartaoDiretoEx = "LeCartaoDiretoEx";
inline constexpr const char* kContinuaFuncaoSiTefInterativo = "ContinuaFuncaoSiTefInterativo";
inline constexpr const char* kFinalizaFuncaoSiTefInterativo = "FinalizaFuncaoSiTefInterativo";
inline constexpr const char* kFinalizaTransacaoSiTefInterativo = "FinalizaTransacaoSiTefInterativo";
inline constexpr const char* kEscreveMensagemPermanentePinPad = "EscreveMensagemPermanentePinPad";
inline constexpr const char* kObtemQuantidadeTransacoesPendentes = "ObtemQuantidadeTransacoesPendentes";
inline constexpr const char* kVerificaPresencaPinPad = "VerificaPresencaPinPad";

inline constexpr std::size_t kEntryPointCount = 12;
inline constexpr const char* kEntryPoints[kEntryPointCount] = {
    kConfiguraIntSiTefInterativoEx,      kIniciaFuncaoSiTefInterativo,
    kLeTrilha3,                          kLeCartaoSeguro,
    kLeCartaoDiretoSeguro,               kLeCartaoDiretoEx,
    kContinuaFuncaoSiTefInterativo,      kFinalizaFuncaoSiTefInterativo,
    kFinalizaTransacaoSiTefInterativo,   kEscreveMensagemPermanentePinPad,
    kObtemQuantidadeTransacoesPendentes, kVerificaPresencaPinPad,
};

// The file name of the library.
inline constexpr const char* kLibraryFileName = "CliSiTef32I.dll";

// Buffer sizes, terminating NUL included.
inline constexpr int32_t kCommandBufferSize = 20001;  // ContinuaFuncaoSiTefInterativo
inline constexpr int32_t kCommandTextMax = kCommandBufferSize - 1;
inline constexpr std::size_t kLeCartaoDiretoBuffer1 = 25;
inline constexpr std::size_t kLeCartaoDiretoBuffer2 = 129;
inline constexpr std::size_t kLeCartaoDiretoBuffer3 = 129;
inline constexpr std::size_t kLeTrilha3ScratchSize = 4;

// Results and codes of the command loop.
inline constexpr int32_t kResultContinue = 10000;  // a command is waiting / run the loop
inline constexpr int32_t kResultOk = 0;
// Negative results that say why a function ended (the component's texts):
inline constexpr int32_t kResultCanceledByOperator = -2;  // "Operação cancelada pelo operador"
inline constexpr int32_t kResultNoConnection = -5;        // no connection to the SiTef server
inline constexpr int32_t kResultCanceledByUser = -6;      // "Operação cancelada pelo usuário"
inline constexpr int32_t kContinuaProsseguir = 0;
inline constexpr int32_t kContinuaVoltar = 1;
inline constexpr int32_t kContinuaCancelar = -1;
inline constexpr int32_t kFinalizaDesfazer = 0;
inline constexpr int32_t kFinalizaConfirmar = 1;

}  // namespace lumora::clisitef
