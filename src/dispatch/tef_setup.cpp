// The TEF set-up of a session start: the session token's claims configure the
// TEF component and the CliSiTef library (terminal number, TLS gateway file,
// control folder, store and terminal data) and the library is initialised
// again. Runs inside CreateSession on the requesting connection's thread,
// holding the TEF operation slot, once every claim has been read and checked.
#include "dispatch/tef_setup.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "dispatch/error_texts.h"
#include "dispatch/security_settings.h"
#include "dispatch/tef_library.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/strings.h"

namespace lumora {

namespace {

const char* const kConfiTlsSection = "ConfiguracaoTLS";

// The service's settings that the set-up reads, at every session start.
struct TSetupSettings {
  int pdv_number = 0;
  bool qrcode_on_pinpad = false;
  std::string tls_gateway_host;
};

TSetupSettings ReadSetupSettings(TIniFile& ini) {
  TSetupSettings s;
  s.pdv_number = static_cast<int>(ReadSettingInt(ini, "pdv_number"));
  s.qrcode_on_pinpad = ReadSettingBool(ini, "qrcode_on_pinpad");
  s.tls_gateway_host = ReadSettingString(ini, "tls_gateway_host");
  return s;
}

// Left-padded with "0" or cut to width, counting Windows-1252 characters.
std::string FitText(const std::string& utf8, size_t width) {
  std::string ansi = Utf8ToAnsi(utf8);
  if (ansi.size() < width) ansi.insert(0, width - ansi.size(), '0');
  else ansi.resize(width);
  return AnsiToUtf8(ansi);
}

// Sets the library's control folder aside under its dated name. The library
// builds a new one; a move the system refuses (the dated name is taken, the
// folder is busy) is passed over.
void MoveControlFolderAside(const TRouteContext& ctx) {
  const std::string from = ControlFolderPath();
  try {
    if (!DirectoryExists(from)) return;
    const std::string to = DatedControlFolderPath(Clock::Get().Now());
    std::error_code ec;
    // rename(2) would replace an empty folder of that name: refuse instead.
    if (std::filesystem::symlink_status(to, ec).type() != std::filesystem::file_type::not_found) return;
    std::filesystem::rename(from, to, ec);
    if (ec) return;
    ctx.Log("Pasta de controle do SiTef renomeada para: " + to);
  } catch (const std::exception&) {
    ctx.Log("Não foi possível renomear a pasta de controle do sitef: " + from);
  }
}

// A secret as a log line may show it: its last four characters only.
std::string LastFour(const std::string& secret) {
  if (secret.empty()) return "";
  return "****" + (secret.size() > 4 ? secret.substr(secret.size() - 4) : std::string());
}

// A claim read with GetFieldValue after a trip through Windows-1252
// (characters outside that code page become "?").
std::string AnsiFieldValue(const TJson& json, const std::string& name) {
  return AnsiToUtf8(Utf8ToAnsi(GetFieldValue(json, name)));
}

}  // namespace

TSessionClaims ReadSessionClaims(const TJson& claims) {
  TSessionClaims c;
  c.secctional_code = AnsiFieldValue(claims, "secctional_code");
  c.tls = claims.contains("connection_type") && GetFieldValue(claims, "connection_type") == "TLS";
  if (c.tls) {
    c.store_cnpj = OnlyDigits(AnsiFieldValue(claims, "store_cnpj"));
    c.tef_cnpj = OnlyDigits(AnsiFieldValue(claims, "tef_cnpj"));
    c.registration_token = AnsiFieldValue(claims, "registration_token");
  }
  c.ip_address = GetFieldValue(claims, "ip_address");
  c.store_code = GetFieldValue(claims, "store_code");
  c.additional_parameters = GetFieldValue(claims, "additional_parameters");
  c.operator_name = GetFieldValue(claims, "operator");
  c.sale.fVenda_Id = StrToInt(AnsiFieldValue(claims, "sale_id"));
  c.sale.fEmpresa_Id = StrToInt(AnsiFieldValue(claims, "company_id"));
  if (c.sale.fVenda_Id <= 0) throw std::runtime_error(kErrNoSaleId);
  c.sale.fCallbackURL = AnsiFieldValue(claims, "callback_url");
  const std::string url = Trim(c.sale.fCallbackURL);
  if (url.empty()) throw std::runtime_error(kErrNoCallbackUrl);
  // A payment whose registration could only go in clear or elsewhere than
  // HTTP(S) must not begin.
  if (std::string problem = CallbackUrlProblem(url); !problem.empty()) throw std::runtime_error(problem);
  return c;
}

std::string TerminalNumber(const std::string& secctional_code, const std::string& pdv_number) {
  return "AG" + FitText(secctional_code, 4) + FitText(pdv_number, 2);
}

std::string OnlyDigits(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

std::string ControlFolderPath() { return ExeDir() + "CliSiTef/NaoExcluirControleCliSiTef"; }

std::string DatedControlFolderPath(TDateTime now) {
  return ControlFolderPath() + "-" + FormatDateTime("ddmmyyyyhhnnss", now);
}

void SetupTefFromClaims(const TRouteContext& ctx, const TSessionClaims& claims) {
  const TSetupSettings settings = ReadSetupSettings(ctx.host.iniConfig());
  bool changed = false;

  TTefSetup setup;
  setup.terminal_number = TerminalNumber(claims.secctional_code, std::to_string(settings.pdv_number));

  const std::string& registration_token = claims.registration_token;

  const TTefLibraryFile library = ConfiguredTefLibrary(&ctx.host.iniConfig());
  setup.library_folder = library.folder;
  setup.library_name = library.name;
  const std::string confitls_path = library.folder + "CONFITLS.INI";

  if (claims.tls) {
    setup.store_cnpj = claims.store_cnpj;
    setup.tef_cnpj = claims.tef_cnpj;
    // The library reads the file in its own 8-bit code page.
    TIniFile confitls(confitls_path);
    const std::string old_token = AnsiToUtf8(confitls.ReadString(kConfiTlsSection, "TokenRegistro", ""));
    if (old_token != registration_token) {
      ctx.Log("Alterou Token de Registro SiTef de \"" + EscapeLogText(LastFour(old_token)) + "\" para \"" +
               EscapeLogText(LastFour(registration_token)) + "\"");
      changed = true;
    }
    confitls.WriteString(kConfiTlsSection, "TipoComunicacaoExterna", "TLSGWP");
    confitls.WriteString(kConfiTlsSection, "URLTLS", Utf8ToAnsi(settings.tls_gateway_host));
    confitls.WriteString(kConfiTlsSection, "TokenRegistro", Utf8ToAnsi(registration_token));
    // A new registration needs a fresh control folder of the library.
    if (changed) MoveControlFolderAside(ctx);
  } else {
    std::error_code ec;
    std::filesystem::remove(confitls_path, ec);  // a missing file is no error
  }

  setup.ip_address = claims.ip_address;
  setup.store_code = claims.store_code;
  setup.additional_parameters = claims.additional_parameters;
  setup.operator_name = claims.operator_name;
  // Without a PIN pad that shows QR codes the library hands them to the
  // service, which relays them to the front end.
  setup.qrcode_to_service = !settings.qrcode_on_pinpad;
  if (ctx.port.Configure(setup)) changed = true;

  if (changed) {
    try {
      ctx.operation.SendSampleMsg("Inicializando TEF...");
      ctx.Log("Inicializando CliSiTef...");
      ctx.port.Initialise();
      ctx.Log("CliSiTef inicializado.");
    } catch (...) {
      // Clear the front end's display before the error reply; the original
      // failure is the one reported.
      try {
        ctx.operation.SendSampleMsg("");
      } catch (...) {
      }
      throw;
    }
    ctx.operation.SendSampleMsg("");
  }
}

}  // namespace lumora
