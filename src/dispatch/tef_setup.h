#pragma once
// The TEF set-up of a session start: what it takes from the token's claims,
// and the configuration of the TEF component and the CliSiTef library from
// them. Runs inside the session start, on the requesting connection's thread.
#include <string>

#include "dispatch/routes.h"
#include "payment/sale_context.h"
#include "platform/datetime.h"
#include "wire/json_message.h"

namespace lumora {

// What a session start takes from the token's claims, read and checked
// whole before anything is set up, so that a refused start changes nothing.
struct TSessionClaims {
  std::string secctional_code;  // through Windows-1252
  bool tls = false;             // "connection_type" is exactly "TLS"
  std::string store_cnpj, tef_cnpj;  // digits only; with tls
  std::string registration_token;    // through Windows-1252; with tls
  std::string ip_address, store_code, additional_parameters, operator_name;
  TSaleContext sale;
};

// Reads the claims in their documented order; throws, with the message for
// the client, at the first one missing or unusable.
TSessionClaims ReadSessionClaims(const TJson& claims);
// Terminal number, TLS gateway file and control folder, component and
// driver properties, (re)initialisation of the library. Runs with the TEF
// operation slot held; throws what ends the session start (a file that
// cannot be written, a library that refuses its configuration).
void SetupTefFromClaims(const TRouteContext& ctx, const TSessionClaims& claims);

// "AG" + section code fitted to 4 + point-of-sale number fitted to 2
// (padded with "0" on the left, cut on the right; characters counted in
// Windows-1252).
std::string TerminalNumber(const std::string& secctional_code, const std::string& pdv_number);
// The characters 0 to 9 of a text.
std::string OnlyDigits(const std::string& text);
// The library's control folder and the name it is moved to at a moment.
std::string ControlFolderPath();
std::string DatedControlFolderPath(TDateTime now);

}  // namespace lumora
