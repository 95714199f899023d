#pragma once
// The message helpers of the payment operation and of the data module,
// which keeps them under its own names (TDmSitef::GetFieldValue,
// TDmSitef::FormatErrorMessage); and the error texts the payment operation
// sends, which dispatch/error_texts.h lists with the others. Any thread.
#include <string>
#include <string_view>

#include "wire/json_message.h"

namespace lumora {

inline constexpr const char* kErrMissingMember = "Campo <name> nao encontrado.";  // GetFieldValue
inline constexpr const char* kErrNoTokenKey = "Chave de token do serviço indisponível.";
inline constexpr const char* kErrRegistration = "Erro ao registrar transação: ...";
inline constexpr const char* kErrJournal = "Não foi possível gravar o diário de operações.";

// A fixed text with "...": the text up to the detail.
constexpr std::string_view Prefix(const char* text) {
  std::string_view t(text);
  return t.size() > 3 && t.substr(t.size() - 3) == "..." ? t.substr(0, t.size() - 3) : t;
}

// The error reply {"type":"error","message":...}.
std::string FormatErrorMessage(const std::string& message);
// A member's value as text; throws std::runtime_error
// "Campo <name> nao encontrado." when it is missing.
std::string GetFieldValue(const TJson& json, const std::string& name);
// The same, but "" for a missing member.
std::string MemberText(const TJson& json, const std::string& name);

}  // namespace lumora
