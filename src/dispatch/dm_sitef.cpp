#include "dispatch/dm_sitef.h"
#include "payment/clisitef_port.h"
#include "dispatch/error_texts.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "wire/json_writer.h"
#include "platform/clock.h"
#include "platform/guid.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "dispatch/tef_log.h"

namespace lumora {

TDmSitef::TDmSitef(TServiceHost& host, TTefPortFactory port) : FHost(host) { DataModuleCreate(port); }

TDmSitef::~TDmSitef() { DataModuleDestroy(); }

void TDmSitef::DataModuleCreate(const TTefPortFactory& port) {
  fArqLogTEF = PrepareTefLogFile(ExeDir(), Clock::Get().Now());
  KaCliSiTef.SetTelevenda(false);
  KaCliSiTef.Identificacao().SetNomeAplicacao("Nimbo XE2");
  KaCliSiTef.Identificacao().SetVersaoAplicacao("1.0.12");
  KaCliSiTef.Identificacao().SetSoftwareHouse("Tornavia");
  KaCliSiTef.Identificacao().SetRazaoSocial("Tornavia transportes");
  KaCliSiTef.SetEsperaSTS(7);
  KaCliSiTef.SetArqLOG(fArqLogTEF);
  FPort = port ? port(KaCliSiTef, FOperation) : std::make_unique<TCliSiTefPort>(KaCliSiTef, FOperation);
}

void TDmSitef::DataModuleDestroy() {}

std::string TDmSitef::FormatErrorMessage(const std::string& message) {
  return TJsonWriter().Add("type", "error").Add("message", message).ToString();
}

std::string TDmSitef::GetFieldValue(const TJson& json, const std::string& name) {
  auto it = json.is_object() ? json.find(name) : json.end();
  if (!json.is_object() || it == json.end()) throw std::runtime_error(StringReplaceAll(kErrMissingMember, "<name>", name));
  const TJson& v = *it;
  switch (v.type()) {
    case TJson::value_t::string: return v.get_ref<const std::string&>();
    case TJson::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case TJson::value_t::null: return "null";
    case TJson::value_t::number_integer: return std::to_string(v.get<int64_t>());
    case TJson::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
    case TJson::value_t::number_float: {
      double d = v.get<double>();
      // A whole number this large was written as a long string of digits (an
      // identifier beyond 64 bits): keep its digits, not an exponent form.
      if (std::isfinite(d) && std::fabs(d) >= 1e15 && d == std::floor(d)) {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.0f", d);
        return buf;
      }
      return FloatToStr(d);
    }
    default: return "";  // object or array
  }
}

std::string TDmSitef::GenerateUUID() {
  std::optional<Guid> guid = NewGuid();
  return guid ? GuidToString(*guid) : std::string();
}

std::string TDmSitef::DateTimeToUTCISO(TDateTime value) {
  int64_t offset = Clock::Get().UtcOffsetSeconds(value);
  TDateTime utc = value - static_cast<double>(offset) / 86400.0;
  return FormatDateTime("yyyy-mm-dd'T'hh:nn:ss.zzz'Z'", utc);
}

void TDmSitef::GravaLog(const std::string& text) const { FHost.WriteServiceLog(text); }

}  // namespace lumora
