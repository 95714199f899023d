#pragma once
// The texts of the error replies {"type":"error","message":...}: the data
// module's own as named constants (its code sends these, never a literal),
// and kErrorTexts, every text a front end can get in an error reply,
// including those of the layers below. docs/protocol.md lists each one; a
// test fails when it does not. A text that carries a detail is listed by its
// fixed part followed by "...", or with the placeholder the reference uses.
#include <string_view>

#include "journal/journal.h"
#include "payment/clisitef_port.h"
#include "payment/fields.h"
#include "payment/payment_request.h"
#include "printing/print_data.h"
#include "token/jwt.h"

namespace lumora {

// Any request.
inline constexpr const char* kErrNoRoute = "Campo route nao encontrado.";
// The session check.
inline constexpr const char* kErrInvalidSession = "Sessão inválida.";
inline constexpr const char* kErrExpiredSession = "Sessão expirada.";
// "/session/start".
inline constexpr const char* kErrSessionType = "Configuração de entrada inválida: type diferente de \"session\".";
inline constexpr const char* kErrBadSessionData = "Dados de sessão inválidos.";
inline constexpr const char* kErrUnauthorized = "Acesso não autorizado.";
inline constexpr const char* kErrNoSaleId = "ID de venda não informado.";
inline constexpr const char* kErrNoCallbackUrl = "URL de callback não informada.";
inline constexpr const char* kErrNoSessionId = "Não foi possível gerar o identificador da sessão.";
inline constexpr const char* kErrTefBusy = "Operação TEF em andamento.";
inline constexpr const char* kErrCallbackScheme =
    "URL de callback inválida (callback_url): use https, ou http somente para o endereço local.";
inline constexpr const char* kErrCallbackForm = "URL de callback inválida (callback_url).";
// Routes with a "type" of their own (router.cpp).
inline constexpr const char* kErrFinishType = "Campo type diferente de session.";
inline constexpr const char* kErrFinish = "Erro ao finalizar sessão: ...";
inline constexpr const char* kErrInitializeType = "Campo type diferente de initialize.";
inline constexpr const char* kErrInitialize = "Erro ao conectar com servidor TEF: ...";
inline constexpr const char* kErrPinpadType = "Campo type diferente de pinpad.";
inline constexpr const char* kErrPinpad = "Erro ao verificar pinpad: ...";
inline constexpr const char* kErrVersionType = "Campo type diferente de version.";
inline constexpr const char* kErrVersionCategory = "Categoria inválida. Valores permitidos [service_exe, clisitef_dll]";
inline constexpr const char* kErrVersion = "Erro ao verificar versão: ...";
// "/transaction" (its reader's texts are in payment/payment_request.h).
inline constexpr const char* kErrNotInteger = "'<text>' não é um valor inteiro válido";  // StrToInt
inline constexpr const char* kErrInvalidValue = "Valor inválido";  // the TEF component, an amount of 0 or less
// Request ids and the operation journal.
inline constexpr const char* kErrRequestIdReused = "O campo \"request_id\" já foi usado em outra operação.";
inline constexpr const char* kErrRequestInterrupted =
    "Operação TEF interrompida: estado \"interrupted\", etapa \"<step>\".";
inline constexpr const char* kErrStatusType = "Campo type diferente de status.";
inline constexpr const char* kErrDiagnosisType = "Campo type diferente de diagnosis.";
inline constexpr const char* kErrJournalUnavailable = "Diário de operações indisponível.";
// What a stop left with the library is settled at a session start before the
// library is used again.
inline constexpr const char* kErrSettlePending =
    "Operação interrompida ainda pendente na biblioteca TEF: inicie uma nova sessão para resolvê-la.";
// "/print" (the printing library's checks).
inline constexpr const char* kErrPrint = "Erro ao imprimir: ...";
inline constexpr const char* kErrPrintConversion = "Erro na conversão do arquivo: ...";

struct TErrorText {
  const char* where;
  const char* text;
};

inline constexpr TErrorText kErrorTexts[] = {
    {"any request", kErrNoRoute},
    {"any request", kErrMissingMember},
    {"session check", kErrInvalidSession},
    {"session check", kErrExpiredSession},
    {"/session/start", kErrSessionType},
    {"/session/start", kMalformedTokenText},
    {"/session/start", kJweTokenText},
    {"/session/start", kErrBadSessionData},
    {"/session/start", kErrUnauthorized},
    {"/session/start", kErrNoSaleId},
    {"/session/start", kErrNoCallbackUrl},
    {"/session/start", kErrNoSessionId},
    {"/session/start", kErrTefBusy},
    {"/session/start", kNoDriverText},
    {"/session/start", kErrCallbackScheme},
    {"/session/start", kErrCallbackForm},
    {"/session/start", kErrNoTokenKey},
    {"/session/finish", kErrFinishType},
    {"/session/finish", kErrFinish},
    {"/initialize", kErrInitializeType},
    {"/initialize", kErrInitialize},
    {"/pinpad/status", kErrPinpadType},
    {"/pinpad/status", kErrPinpad},
    {"/version", kErrVersionType},
    {"/version", kErrVersionCategory},
    {"/version", kErrVersion},
    {"/transaction", kErrTransactionType},
    {"/transaction", kErrNoCancellationNsu},
    {"/transaction", kErrNoTransactionDate},
    {"/transaction", kErrBadTransactionDate},
    {"/transaction", kErrNotInteger},
    {"/transaction", kErrNotAmount},
    {"/transaction", kErrTooManyDecimals},
    {"/transaction", kErrFieldTooLong},
    {"/transaction", kNotInitialisedText},
    {"/transaction", kErrInvalidValue},
    {"during an operation", kErrRegistration},
    {"/transaction with request_id", kBadRequestIdText},
    {"/transaction with request_id", kErrRequestIdReused},
    {"/transaction with request_id", kErrRequestInterrupted},
    {"/transaction with request_id", kErrJournal},
    {"/transaction, /initialize, /pinpad/status", kErrSettlePending},
    {"/transaction/status", kErrStatusType},
    {"/transaction/status", kErrJournalUnavailable},
    {"/diagnosis", kErrDiagnosisType},
    {"/print", kPrintTypeText},
    {"/print", kPrintNoDataText},
    {"/print", kPrintFileTypeText},
    {"/print", kPrintNoPrinterText},
    {"/print", kPrintNoProgramText},
    {"/print", kPrintNoLibraryText},
    {"/print", kErrPrintConversion},
    {"/print", kPrintNotConvertedText},
    {"/print", kErrPrint},
    {"/print", kPrintQueueFullText},
};

}  // namespace lumora
