// A tiny TEF library for the CliSiTef driver's tests, built as
// <dir>/CliSiTef32I.dll with the contract's entry points (all twelve, or the
// first eleven when CLISITEF_TESTLIB_PARTIAL is defined). It answers what a
// test sets through the TestLib_* control exports and records every call, so
// the tests can reach what the stand-in library never does: a buffer filled
// to its last byte without a NUL, any PIN-pad answer, card-reading buffers.
#include <cstdint>
#include <cstring>
#include <string>

#include "tef/clisitef/clisitef_api.h"

// extern "C" keeps the names unmangled, and default visibility keeps them exported even in a build
// that hides symbols, so dlsym finds them.
#define TESTLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// All the library's state lives in this one object, and TestLib_Reset replaces it with these
// defaults: configuration result 0, PIN pad present, and start and track-3 results of 10000.
struct State {
  int32_t config_result = 0;
  int32_t pinpad = 1;
  int32_t start_result = 10000;
  int32_t track3_result = 10000;
  bool buffer_without_nul = false;  // the first loop command fills the whole buffer
  // Counts continue calls since the last start or track-3 read, so buffer_without_nul only affects
  // the first continue.
  int steps = 0;
  std::string id, extra;            // LeCartaoDiretoEx buffers 2 and 3
  bool id_without_nul = false;
  std::string calls;                // one line per call
};

// A function-local static, built on first use and kept until the library is unloaded.
State& S() {
  static State s;
  return s;
}

void Call(const std::string& line) { S().calls += line + "\n"; }

// A null pointer is logged as "(null)", so tests can tell it from an empty string.
std::string Text(const char* p) { return p ? std::string(p) : std::string("(null)"); }

}  // namespace

// ---- control ----------------------------------------------------------------

TESTLIB_EXPORT void TestLib_Reset() { S() = State(); }

// Unknown keys are ignored, and the two flags are true for any nonzero value.
TESTLIB_EXPORT void TestLib_SetInt(const char* key, int32_t value) {
  const std::string k = key;
  if (k == "config") S().config_result = value;
  else if (k == "pinpad") S().pinpad = value;
  else if (k == "start") S().start_result = value;
  else if (k == "track3") S().track3_result = value;
  else if (k == "buffer_without_nul") S().buffer_without_nul = value != 0;
  else if (k == "id_without_nul") S().id_without_nul = value != 0;
}

TESTLIB_EXPORT void TestLib_SetText(const char* key, const char* value) {
  const std::string k = key;
  if (k == "id") S().id = value;
  else if (k == "extra") S().extra = value;
}

// The pointer stays valid only until the next recorded call or reset changes the string.
TESTLIB_EXPORT const char* TestLib_Calls() { return S().calls.c_str(); }

// ---- the contract --------------------------------------------------------------

TESTLIB_EXPORT int32_t ConfiguraIntSiTefInterativoEx(const char* server, const char* store, const char* terminal,
                                                     int32_t reserved, const char* parameters) {
  Call("configure " + Text(server) + "|" + Text(store) + "|" + Text(terminal) + "|" + std::to_string(reserved) + "|" +
       Text(parameters));
  return S().config_result;
}

TESTLIB_EXPORT int32_t IniciaFuncaoSiTefInterativo(int32_t function, const char* amount, const char* document,
                                                   const char* date, const char* time, const char* op,
                                                   const char* restrictions) {
  Call("start " + std::to_string(function) + "|" + Text(amount) + "|" + Text(document) + "|" + Text(date) + "|" +
       Text(time) + "|" + Text(op) + "|" + Text(restrictions));
  // Each new function resets the step count, so the fill without a NUL happens once per
  // transaction.
  S().steps = 0;
  return S().start_result;
}

TESTLIB_EXPORT int32_t LeTrilha3(void* scratch) {
  Call(std::string("track3 ") + (scratch ? "scratch" : "null"));
  S().steps = 0;
  return S().track3_result;
}

// These two return -20 and don't record the call.
TESTLIB_EXPORT int32_t LeCartaoSeguro(void) { return -20; }
TESTLIB_EXPORT int32_t LeCartaoDiretoSeguro(void) { return -20; }

TESTLIB_EXPORT int32_t LeCartaoDiretoEx(char* buffer1, char* identification, char* additional, int16_t, int32_t reserved) {
  Call("direct-read " + std::to_string(reserved));
  // Seventeen bytes: the sixteen characters and their NUL.
  std::memcpy(buffer1, "5502********1234", 17);
  if (S().id_without_nul) {
    // Fills all of buffer 2 with no NUL, for tests of a buffer used to its last byte.
    std::memset(identification, '7', lumora::clisitef::kLeCartaoDiretoBuffer2);
  } else {
    // strncpy writes at most size - 1 bytes, so the last byte of the buffer keeps what the caller
    // put there.
    std::strncpy(identification, S().id.c_str(), lumora::clisitef::kLeCartaoDiretoBuffer2 - 1);
  }
  std::strncpy(additional, S().extra.c_str(), lumora::clisitef::kLeCartaoDiretoBuffer3 - 1);
  return 0;
}

TESTLIB_EXPORT int32_t ContinuaFuncaoSiTefInterativo(int32_t* command, int32_t* field, int16_t* minimum,
                                                     int16_t* maximum, char* buffer, int32_t size,
                                                     int32_t continuation) {
  // strnlen stops at size, so a buffer the driver passes without a NUL is logged without reading
  // past its end.
  Call("continue " + std::to_string(continuation) + "|" + std::string(buffer, ::strnlen(buffer, size)));
  *minimum = 0;
  *maximum = 0;
  // Only the first continue after a start or track-3 read, with the flag set, fills the whole
  // buffer with 'A' and asks for field 131 with 10000. Every other call returns command 0, field
  // 0, fixed text and 0.
  if (S().buffer_without_nul && S().steps++ == 0) {
    *command = 0;
    *field = 131;
    std::memset(buffer, 'A', static_cast<size_t>(size));  // no NUL anywhere
    return 10000;
  }
  *command = 0;
  *field = 0;
  std::strcpy(buffer, ";0000054321=0000?");
  return 0;
}

TESTLIB_EXPORT int32_t FinalizaFuncaoSiTefInterativo(int32_t confirm, const char* document, const char* date,
                                                     const char* time, const char* parameters) {
  Call("finalize " + std::to_string(confirm) + "|" + Text(document) + "|" + Text(date) + "|" + Text(time) + "|" +
       Text(parameters));
  return 0;
}

TESTLIB_EXPORT int32_t FinalizaTransacaoSiTefInterativo(int32_t confirm, const char* document, const char* date,
                                                        const char* time) {
  Call("finalize-tx " + std::to_string(confirm) + "|" + Text(document) + "|" + Text(date) + "|" + Text(time));
  return 0;
}

TESTLIB_EXPORT int32_t EscreveMensagemPermanentePinPad(const char* message) {
  Call("pinpad-message " + Text(message));
  return 0;
}

TESTLIB_EXPORT int32_t ObtemQuantidadeTransacoesPendentes(const char* date, const char* document) {
  Call("pending " + Text(date) + "|" + Text(document));
  // Always reports seven pending transactions, whatever the arguments.
  return 7;
}

#ifndef CLISITEF_TESTLIB_PARTIAL
// Built only when CLISITEF_TESTLIB_PARTIAL is not defined, so the partial library lacks this
// export; it returns the "pinpad" setting.
TESTLIB_EXPORT int32_t VerificaPresencaPinPad(void) {
  Call("pinpad-presence");
  return S().pinpad;
}
#endif
