// The CliSiTef response: escaping of the values the library hands over and
// their mapping to the typed properties of the response.
#include <algorithm>
#include <cstdint>

#include "platform/numbers.h"
#include "platform/strings.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora {

namespace {

// A receipt never has more instalments than the three-digit sequence of a
// field key can name; a larger count from the library must not make the
// mapping allocate without end.
constexpr int kMaxParcelas = 999;

// Gives 0-15 for a hex digit of either case, and -1 for anything else. DesescaparValor turns a -1
// into a broken escape.
int ValorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Each call scans every stored line for the text key of (id, seq) followed by " = ".
// GravaInformacao calls it once per sequence it tries.
bool ExisteLinha(const TKaCliSiTefArquivo& conteudo, int id, int seq) {
  const std::string prefixo = TKaCliSiTefLinha::FormatarChave(id, seq) + " = ";
  for (const std::string& l : conteudo.Conteudo())
    if (l.compare(0, prefixo.size(), prefixo) == 0) return true;
  return false;
}

// A 1-based substring. A start of 0 or past the end gives an empty string, and a count that runs
// past the end is shortened by substr. Example: Copiar("0203", 3, 2) gives "03".
std::string Copiar(const std::string& s, size_t inicio1, size_t quantidade) {
  if (inicio1 < 1 || inicio1 > s.size()) return std::string();
  return s.substr(inicio1 - 1, quantidade);
}

// Text that does not parse as a 32-bit integer counts as 0.
int NumeroOuZero(const std::string& texto) { return ParseInt32(texto).value_or(0); }

}  // namespace

// Splits at CR, LF or CRLF and ignores everything from the first NUL on. A final break adds no
// empty line, but a blank line between breaks does: "a\r\n\r\nb" gives "a", "", "b".
std::vector<std::string> DividirLinhas(const std::string& texto) {
  std::vector<std::string> linhas;
  const size_t nul = texto.find('\0');
  const size_t n = nul == std::string::npos ? texto.size() : nul;
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && texto[j] != '\r' && texto[j] != '\n') ++j;
    linhas.push_back(texto.substr(i, j - i));
    if (j < n && texto[j] == '\r') ++j;
    if (j < n && texto[j] == '\n') ++j;
    i = j;
  }
  return linhas;
}

// Every byte below 32 or from 128 up becomes "\x" plus two upper-case hex digits; a line feed, for
// example, becomes "\x0A". Printable ASCII passes through unchanged, so the stored value stays on
// one line.
std::string TKaCliSiTefRespCliSiTef::EscaparValor(const std::string& valor) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(valor.size());
  for (char ch : valor) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 32 || b >= 128) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string TKaCliSiTefRespCliSiTef::DesescaparValor(const std::string& texto) {
  // One pass from left to right: the escapes the driver writes never produce
  // a new "\x", so this gives what repeated searching from the start gives.
  std::string out;
  out.reserve(texto.size());
  size_t i = 0;
  while (i < texto.size()) {
    // After "\x" up to two characters are read. If either is not a hex digit, or none follow, the
    // escape becomes one space. i then skips the backslash, the x and the characters read, so
    // "\x4" at the very end yields char 4 and ends the loop.
    if (texto[i] == '\\' && i + 1 < texto.size() && texto[i + 1] == 'x') {
      const std::string par = texto.substr(i + 2, 2);
      int valor = par.empty() ? -1 : 0;
      for (char c : par) {
        const int d = ValorHex(c);
        if (d < 0) {
          valor = -1;
          break;
        }
        valor = valor * 16 + d;
      }
      out += valor < 0 ? ' ' : static_cast<char>(valor);
      i += 2 + par.size();
    } else {
      out += texto[i++];
    }
  }
  return out;
}

void TKaCliSiTefRespCliSiTef::GravaInformacao(int Identificacao, const std::string& Informacao) {
  int sequencia = 0;
  // Keys 141 and 142 hold one line per instalment. Each new value takes the first free sequence
  // counting from 1, so the n-th call stores at sequence n. All other keys are written under
  // sequence 0.
  if (Identificacao == 141 || Identificacao == 142) {
    sequencia = 1;
    while (ExisteLinha(fConteudo, Identificacao, sequencia)) ++sequencia;
  }
  // Either receipt-image key sets fMsgImpressao. Nothing in this file clears it.
  if (Identificacao == 121 || Identificacao == 122) fMsgImpressao = true;
  fConteudo.GravaInformacao(Identificacao, sequencia, EscaparValor(Informacao));
}

void TKaCliSiTefRespCliSiTef::ConteudoToProperty() {
  // These fields are reset because the scan only adds to them or only sets them to true. The other
  // fields keep their earlier values when their key is absent.
  fValorTotal = Currency();
  fImagemComprovante1aVia.clear();
  fImagemComprovante2aVia.clear();
  fDebito = false;
  fCredito = false;
  bool temParcelas = false;

  for (int i = 0; i < fConteudo.Count(); ++i) {
    TKaCliSiTefLinha& linha = fConteudo.Linha(i);
    const int id = linha.Identificacao();
    const int seq = linha.Sequencia();
    const TKaCliSiTefInformacao info = linha.Informacao();  // the line object is reused
    const std::string& bruto = info.AsString();
    // Most fields take the unescaped text. Key 899 sequences 1 and 2 use the raw stored text,
    // while numbers, dates and amounts go through the typed accessors.
    const std::string texto = DesescaparValor(bruto);

    switch (id) {
      case 100: {
        fModalidadePagto = texto;
        // Digits 1-2 pick debit (01) or credit (02), and digits 3-4 pick the payment kind.
        // Example: "0203" gives credit, c = 3, parcelled by the administrator. A c that is not
        // 0-3, or an unparseable pair read as 0, falls to opOutras or opAvista, and fParceladoPor
        // is then left as it was.
        const int tipo = NumeroOuZero(Copiar(texto, 1, 2));
        if (tipo == 1) fDebito = true;
        if (tipo == 2) fCredito = true;
        const int c = NumeroOuZero(Copiar(texto, 3, 2));
        if (c == 2) fParceladoPor = parcLoja;
        if (c == 3) fParceladoPor = parcADM;
        fTipoOperacao = c == 0 ? opAvista : c == 1 ? opPreDatado : (c == 2 || c == 3) ? opParcelado : opOutras;
        break;
      }
      case 101: fpModalidadePagtoExtenso = texto; break;
      case 102: fModalidadePagtoDescrita = texto; break;
      case 105:
        fDataHoraTransacaoComprovante = info.AsTimeStampSQL();
        fDataHoraTransacaoHost = fDataHoraTransacaoComprovante;
        fDataHoraTransacaoLocal = fDataHoraTransacaoComprovante;
        break;
      case 120: fAutenticacao = texto; break;
      // Line feeds become CRLF before the split; DividirLinhas treats both alike, so each break
      // starts one receipt line.
      case 121: fImagemComprovante1aVia = DividirLinhas(StringReplaceAll(texto, "\n", "\r\n")); break;
      case 122: fImagemComprovante2aVia = DividirLinhas(StringReplaceAll(texto, "\n", "\r\n")); break;
      case 130:
        fSaque = info.AsCurrency();
        // fValorTotal is withdrawal (130) plus 899/103 minus discount (4029), whatever the order
        // of the lines. Example: 103 = 100,00, 130 = 20,00 and 4029 = 5,00 give 115,00.
        fValorTotal += fSaque;
        break;
      case 131: fInstituicao = texto; break;
      case 132: fBandeira = texto; break;
      case 133: fNSU = texto; break;
      case 134: fNSUComprovante = texto; break;
      case 135: fCodigoAutorizacaoTransacao = texto; break;
      case 139: fValorEntradaCDC = info.AsCurrency(); break;
      case 140: fDataEntradaCDC = info.AsDate(); break;
      // This only notes that instalments exist. They are read after the loop, once fQtdParcelas is
      // known.
      case 141: temParcelas = true; break;
      case 156: fRede = texto; break;
      case 157: fCodigoEstabelecimento = texto; break;
      case 501: fTipoPessoa = info.AsInteger() == 0 ? 'J' : 'F'; break;
      case 502: fDocumentoPessoa = texto; break;
      // Keys 505 and 511 both set the instalment count; if both are present, the line stored later
      // wins.
      case 505: fQtdParcelas = info.AsInteger(); break;
      case 506: fDataPreDatado = info.AsDate(); break;
      case 511: fQtdParcelas = info.AsInteger(); break;
      case 515: fDataHoraTransacaoCancelada = info.AsDate(); break;
      case 516: fNSUTransacaoCancelada = texto; break;
      case 527: fDataVencimento = info.AsDate(); break;
      case 613:
        fCMC7 = texto;
        // The cheque number is the six characters from position 21 of the CMC7. A shorter CMC7
        // gives a short or empty number.
        fCheque = Copiar(texto, 21, 6);
        break;
      case 626: fBanco = texto; break;
      case 627: fAgencia = texto; break;
      case 628: fAgenciaDC = texto; break;
      case 629: fConta = texto; break;
      case 630: fContaDC = texto; break;
      case 800: fCodigoHASH = texto; break;
      case 899:
        switch (seq) {
          case 1: fCNFEnviado = UpperCase(bruto) == "S"; break;
          case 2: fIndiceFPG_ECF = bruto; break;
          case 3: fOrdemPagamento = info.AsInteger(); break;
          case 100: fHeader = texto; break;
          case 101: fID = info.AsInteger(); break;
          case 102: fDocumentoVinculado = texto; break;
          case 103: fValorTotal += info.AsCurrency(); break;
          default: break;
        }
        break;
      case 2021: fNumeroCartao = texto; break;
      case 4029:
        fDesconto = info.AsCurrency();
        fValorTotal -= fDesconto;
        break;
      default: break;
    }
  }

  fQtdLinhasComprovante =
      static_cast<int>(std::max(fImagemComprovante1aVia.size(), fImagemComprovante2aVia.size()));

  fParcelas.Clear();
  if (temParcelas) {
    // Instalment n is read from keys 141 and 142 at sequence n, the numbering GravaInformacao gave
    // them. The count comes from 505/511 and is capped at kMaxParcelas. A count of zero or less
    // makes no instalments even when 141 lines exist.
    const int quantidade = std::min(fQtdParcelas, kMaxParcelas);
    for (int s = 1; s <= quantidade; ++s) {
      auto parcela = std::make_unique<TKaCliSiTefRespParcela>();
      parcela->Vencimento = fConteudo.LeInformacao(141, s).AsDate();
      parcela->Valor = fConteudo.LeInformacao(142, s).AsCurrency();
      fParcelas.Add(std::move(parcela));
    }
  }
}

std::unique_ptr<TKaCliSiTefResp> CriarRespostaCliSiTef() { return std::make_unique<TKaCliSiTefRespCliSiTef>(); }

}  // namespace lumora
