// The TEF set-up of a session start: the session token's claims configure the
// TEF component and the CliSiTef library (terminal number, TLS gateway file,
// control folder, store and terminal data) and the library is initialised
// again. Runs inside CreateSession on the requesting connection's thread,
// holding the TEF operation slot, once every claim has been read and checked.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "dispatch/dm_sitef.h"
#include "dispatch/error_texts.h"
#include "dispatch/tef_library.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/ini_file.h"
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
void MoveControlFolderAside(const TDmSitef& dm) {
  const std::string from = TDmSitef::ControlFolderPath();
  try {
    if (!DirectoryExists(from)) return;
    const std::string to = TDmSitef::DatedControlFolderPath(Clock::Get().Now());
    std::error_code ec;
    // rename(2) would replace an empty folder of that name: refuse instead.
    if (std::filesystem::symlink_status(to, ec).type() != std::filesystem::file_type::not_found) return;
    std::filesystem::rename(from, to, ec);
    if (ec) return;
    dm.GravaLog("Pasta de controle do SiTef renomeada para: " + to);
  } catch (const std::exception&) {
    dm.GravaLog("Não foi possível renomear a pasta de controle do sitef: " + from);
  }
}

// A secret as a log line may show it: its last four characters only.
std::string LastFour(const std::string& secret) {
  if (secret.empty()) return "";
  return "****" + (secret.size() > 4 ? secret.substr(secret.size() - 4) : std::string());
}

}  // namespace

std::string TDmSitef::TerminalNumber(const std::string& secctional_code, const std::string& pdv_number) {
  return "AG" + FitText(secctional_code, 4) + FitText(pdv_number, 2);
}

std::string TDmSitef::OnlyDigits(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

std::string TDmSitef::ControlFolderPath() { return ExeDir() + "CliSiTef/NaoExcluirControleCliSiTef"; }

std::string TDmSitef::DatedControlFolderPath(TDateTime now) {
  return ControlFolderPath() + "-" + FormatDateTime("ddmmyyyyhhnnss", now);
}

void TDmSitef::WithTefOperation(TClientChannel* owner, const std::function<void()>& f) {
  // Counted in real time: a test clock may stand still.
  constexpr int kSliceMs = 50;
  for (int waited = 0;; waited += kSliceMs) {
    TTefOperationSlot slot(*this, owner);
    if (slot.Claimed()) {
      f();
      return;
    }
    // The owner's own operation cannot end while its thread waits here.
    if (waited >= FTefBusyWaitMs || OperationChannel() == owner) throw std::runtime_error(kTefBusyText);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  }
}

void TDmSitef::SetupTefFromClaims(const TSessionClaims& claims) {
  const TSetupSettings settings = ReadSetupSettings(FHost.iniConfig());
  bool changed = false;

  TTefSetup setup;
  setup.terminal_number = TerminalNumber(claims.secctional_code, std::to_string(settings.pdv_number));

  FTLSConnection = claims.tls;
  const std::string& registration_token = claims.registration_token;

  const TTefLibraryFile library = ConfiguredTefLibrary(&FHost.iniConfig());
  setup.library_folder = library.folder;
  setup.library_name = library.name;
  const std::string confitls_path = library.folder + "CONFITLS.INI";

  if (FTLSConnection) {
    setup.store_cnpj = claims.store_cnpj;
    setup.tef_cnpj = claims.tef_cnpj;
    // The library reads the file in its own 8-bit code page.
    TIniFile confitls(confitls_path);
    const std::string old_token = AnsiToUtf8(confitls.ReadString(kConfiTlsSection, "TokenRegistro", ""));
    if (old_token != registration_token) {
      GravaLog("Alterou Token de Registro SiTef de \"" + EscapeLogText(LastFour(old_token)) + "\" para \"" +
               EscapeLogText(LastFour(registration_token)) + "\"");
      changed = true;
    }
    confitls.WriteString(kConfiTlsSection, "TipoComunicacaoExterna", "TLSGWP");
    confitls.WriteString(kConfiTlsSection, "URLTLS", Utf8ToAnsi(settings.tls_gateway_host));
    confitls.WriteString(kConfiTlsSection, "TokenRegistro", Utf8ToAnsi(registration_token));
    // A new registration needs a fresh control folder of the library.
    if (changed) MoveControlFolderAside(*this);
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
  if (Port().Configure(setup)) changed = true;

  if (changed) {
    try {
      FOperation.SendSampleMsg("Inicializando TEF...");
      GravaLog("Inicializando CliSiTef...");
      Port().Initialise();
      GravaLog("CliSiTef inicializado.");
    } catch (...) {
      // Clear the front end's display before the error reply; the original
      // failure is the one reported.
      try {
        FOperation.SendSampleMsg("");
      } catch (...) {
      }
      throw;
    }
    FOperation.SendSampleMsg("");
  }
}

}  // namespace lumora
