// Route "/version": the installed version of the service executable or of
// the TEF library, and the front end's announcement of a newer one, recorded
// in the settings file for whoever installs updates (the service itself
// downloads and replaces nothing).
#include <exception>
#include <stdexcept>
#include <string>

#include "dispatch/client_text.h"
#include "dispatch/error_texts.h"
#include "dispatch/file_version_cache.h"
#include "dispatch/routes.h"
#include "dispatch/tef_library.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "wire/json_writer.h"

namespace lumora {
namespace {

constexpr const char* kServiceExe = "service_exe";
constexpr const char* kCliSiTefDll = "clisitef_dll";

// Reading the note costs an open and a walk through the ELF headers; the
// files hardly ever change, so their versions are remembered.
TFileVersionCache& VersionCache() {
  static TFileVersionCache cache;
  return cache;
}

}  // namespace

void CheckFileVersion(const TRouteContext& ctx, const TClientRequest& pRequest) {
  const TJson& pContent = pRequest.json;
  TClientChannel* const pIdContext = pRequest.channel;
  std::string reply;
  try {
    const std::string category = GetFieldValue(pContent, "category");
    if (category != kServiceExe && category != kCliSiTefDll) {
      SendClientMessage(pIdContext, FormatErrorMessage(kErrVersionCategory));
      return;
    }

    // The library is looked for where session start told the driver it is;
    // before any session, by the bare name of the configured file.
    std::string file;
    if (category == kCliSiTefDll) {
      file = ctx.port.Library().path;
      if (file.empty()) file = ConfiguredTefLibrary(&ctx.host.iniConfig()).name;
    } else {
      file = ExtractFileName(ExePath());
    }
    const std::string current = VersionCache().Get(file);

    bool updating = false;
    if (pContent.contains("version") && pContent.contains("download_url")) {
      const std::string url = GetFieldValue(pContent, "download_url");
      const std::string announced = GetFieldValue(pContent, "version");
      // Both values become lines of the settings file: refused whole, with
      // nothing written, when they could add lines or grow it without end.
      const std::string invalid = CheckVersionAnnouncement(announced, url);
      if (!invalid.empty()) {
        SendClientMessage(pIdContext, FormatErrorMessage(invalid));
        return;
      }
      ctx.Log("Validando versão..");
      TIniFile& ini = ctx.host.iniConfig();
      if (!IsNewerVersion(current, announced)) {
        ctx.Log("Nenhuma versão nova encontrada, versão atual: " + current);
        ini.WriteBool("sitef", "need_update", false);
        ini.WriteString("sitef", "download_url", "");
        ini.WriteString("sitef", "version", "");
      } else {
        ctx.Log("Nova versão encontrada: " + EscapeLogText(announced));
        ini.WriteBool("sitef", "need_update", true);
        ini.WriteString("sitef", "download_url", url);
        ini.WriteString("sitef", "version", announced);
        updating = true;
      }
    }
    reply = TJsonWriter()
                .Add("type", "version")
                .Add("category", category)
                .Add("version", current)
                .Add("updating", updating)
                .ToString();
  } catch (const std::exception& e) {
    SendClientMessage(pIdContext, FormatErrorMessage(std::string(Prefix(kErrVersion)) + e.what()));
    return;
  }
  SendClientMessage(pIdContext, reply);
}

}  // namespace lumora
