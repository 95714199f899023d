// TEF records from field lines: any lines (as the library's fields or a
// backup file bring them) parse, convert to every typed value and fill the
// properties of both response classes without raising; escaping of library
// values without a backslash round-trips.
#include "fuzz_support.h"
#include "tef/base/KaCliSiTefClass_arquivo.h"
#include "tef/base/KaCliSiTefClass_records.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace {

void ReadEveryType(const lumora::TKaCliSiTefInformacao& info) {
  (void)info.AsInteger();
  (void)info.AsFloat();
  (void)info.AsCurrency();
  (void)info.AsDate();
  (void)info.AsTime();
  (void)info.AsTimeStamp();
  (void)info.AsTimeStampSQL();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  const std::string input = fuzz::AsText(data, size);
  const std::vector<std::string> lines = fuzz::SplitInput(input, '\n', 512);

  TKaCliSiTefArquivo file;
  TKaCliSiTefRespCliSiTef clisitef;
  TKaCliSiTefRespTXT txt;
  for (const std::string& line : lines) {
    TKaCliSiTefLinha parsed;
    parsed.SetLinha(line);
    ReadEveryType(parsed.Informacao());
    (void)parsed.Chave();
    file.Add(line);
    clisitef.Conteudo().Add(line);
    txt.Conteudo().Add(line);

    // A backslash is kept as it is, so only values without one round-trip.
    const std::string escaped = TKaCliSiTefRespCliSiTef::EscaparValor(line);
    if (line.find('\\') == std::string::npos && TKaCliSiTefRespCliSiTef::DesescaparValor(escaped) != line)
      __builtin_trap();
    (void)TKaCliSiTefRespCliSiTef::DesescaparValor(line);
  }
  for (int i = 0; i < file.Count(); ++i) {
    TKaCliSiTefLinha& line = file.Linha(i);
    ReadEveryType(file.LeInformacao(line.Identificacao(), line.Sequencia()));
  }
  clisitef.ConteudoToProperty();
  txt.ConteudoToProperty();
  (void)txt.TransacaoAprovada();

  // The library's fields as the driver stores them: "<code>:<value>" lines.
  TKaCliSiTefRespCliSiTef fields;
  for (const std::string& line : lines) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 5) continue;
    int code = 0;
    for (size_t i = 0; i < colon; ++i) code = code * 10 + (line[i] >= '0' && line[i] <= '9' ? line[i] - '0' : 0);
    fields.GravaInformacao(code, TKaCliSiTefRespCliSiTef::EscaparValor(line.substr(colon + 1)));
  }
  fields.ConteudoToProperty();
  return 0;
}
