// Parsing of file-exchange responses (TKaCliSiTefRespTXT).
#include "platform/numbers.h"
#include "platform/strings.h"
#include "tef/base/KaCliSiTefClass_records.h"

namespace lumora {

namespace {

// The sequence of a field line holds three digits.
constexpr int kMaxParcelas = 999;

// Strips at most one double quote from each end, checked separately: "\"abc\"" gives "abc",
// "\"abc" gives "abc", and a lone "\"" becomes empty so the second check skips. Quotes inside the
// text stay.
std::string SemAspas(std::string s) {
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  if (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

}  // namespace

// The status is trimmed first. A value that parses as integer zero ("0") is approved, and so is
// "P1" in any case, since it is compared after UpperCase. Any other text is not approved.
bool TKaCliSiTefRespTXT::GetTransacaoAprovada() const {
  std::string status = Trim(fStatusTransacao);
  if (auto v = ParseInt(status); v && *v == 0) return true;
  return UpperCase(status) == "P1";
}

// Walks the lines once, in file order, and maps each identification to a field. A repeated
// identification overwrites the earlier value, except 22 and 23, which add up. Only the receipt
// fields are reset here; any other field the content lacks keeps its earlier value.
void TKaCliSiTefRespTXT::ConteudoToProperty() {
  fDataHoraTransacaoComprovante = 0;
  fImagemComprovante1aVia.clear();
  fImagemComprovante2aVia.clear();
  bool temParcelas = false;
  bool primeiraViaDe710 = false;

  for (int i = 0; i < fConteudo.Count(); ++i) {
    TKaCliSiTefLinha& linha = fConteudo.Linha(i);
    const int id = linha.Identificacao();
    const int seq = linha.Sequencia();
    const TKaCliSiTefInformacao info = linha.Informacao();  // copy: the line object is reused
    const std::string& texto = info.AsString();
    switch (id) {
      case 0: fHeader = texto; break;
      case 1: fID = info.AsInteger(); break;
      case 2: fDocumentoVinculado = texto; break;
      case 3: fValorTotal = info.AsCurrency(); break;
      case 4: fMoeda = info.AsInteger(); break;
      case 5: fCMC7 = texto; break;
      case 6: fTipoPessoa = texto.empty() ? ' ' : texto[0]; break;
      case 7: fDocumentoPessoa = texto; break;
      case 8: fDataCheque = info.AsDate(); break;
      case 9: fStatusTransacao = texto; break;
      case 10: fRede = texto; break;
      case 11: fTipoTransacao = info.AsInteger(); break;
      case 12: fNSU = texto; break;
      case 13: fCodigoAutorizacaoTransacao = texto; break;
      case 14: fNumeroLoteTransacao = info.AsInteger(); break;
      case 15: fDataHoraTransacaoHost = info.AsTimeStamp(); break;
      case 16: fDataHoraTransacaoLocal = info.AsTimeStamp(); break;
      case 17: {
        fTipoParcelamento = info.AsInteger();
        // 0 maps to parcLoja, 1 to parcADM, and any other value to parcNenhum. For transaction
        // type 40 this is overridden after the loop.
        fParceladoPor = fTipoParcelamento == 0 ? parcLoja : (fTipoParcelamento == 1 ? parcADM : parcNenhum);
        break;
      }
      case 18: fQtdParcelas = info.AsInteger(); break;
      // Only marks that installments exist. The 19/20/21 lines are read by sequence after the
      // loop.
      case 19: temParcelas = true; break;
      case 22: fDataHoraTransacaoComprovante += info.AsDate(); break;
      case 23: fDataHoraTransacaoComprovante += info.AsTime(); break;
      case 24: fDataPreDatado = info.AsDate(); break;
      case 25: fNSUTransacaoCancelada = texto; break;
      case 26: fDataHoraTransacaoCancelada = info.AsTimeStamp(); break;
      case 27: fFinalizacao = texto; break;
      case 30: fTextoEspecialOperador = texto; break;
      case 31: fTextoEspecialCliente = texto; break;
      case 32: fAutenticacao = texto; break;
      case 33: fBanco = texto; break;
      case 34: fAgencia = texto; break;
      case 35: fAgenciaDC = texto; break;
      case 36: fConta = texto; break;
      case 37: fContaDC = texto; break;
      case 38: fCheque = texto; break;
      case 39: fChequeDC = texto; break;
      case 40: fNomeAdministradora = texto; break;
      case 707: fValorOriginal = info.AsCurrency(); break;
      case 708: fSaque = info.AsCurrency(); break;
      case 709: fDesconto = info.AsCurrency(); break;
      case 999: fTrailer = texto; break;
      case 28:
      case 712:
        if (id == 712 && primeiraViaDe710) break;
        fImagemComprovante1aVia.clear();
        fQtdLinhasComprovante = info.AsInteger();
        break;
      case 29:
      case 713:
        if (id == 713 && primeiraViaDe710) break;
        fImagemComprovante1aVia.push_back(SemAspas(texto));
        break;
      case 710:
        fImagemComprovante1aVia.clear();
        fQtdLinhasComprovante = info.AsInteger();
        primeiraViaDe710 = true;
        break;
      case 711: fImagemComprovante1aVia.push_back(SemAspas(texto)); break;
      // A 714 with no following 715 leaves the second copy empty, so it is then filled from the
      // first copy below.
      case 714: fImagemComprovante2aVia.clear(); break;
      case 715: fImagemComprovante2aVia.push_back(SemAspas(texto)); break;
      case 899:
        // Identification 899 is told apart by sequence: 1 is a yes flag when the text is "S" in
        // any case, 2 is the index text and 3 the order. Other sequences are ignored.
        if (seq == 1) fCNFEnviado = UpperCase(texto) == "S";
        else if (seq == 2) fIndiceFPG_ECF = texto;
        else if (seq == 3) fOrdemPagamento = info.AsInteger();
        break;
      default: break;
    }
  }

  // With no second copy sent, the second copy repeats the first.
  if (fImagemComprovante2aVia.empty()) fImagemComprovante2aVia = fImagemComprovante1aVia;

  fParcelas.Clear();
  if (temParcelas) {
    const int n = fQtdParcelas < kMaxParcelas ? fQtdParcelas : kMaxParcelas;
    for (int s = 1; s <= n; ++s) {
      auto p = std::make_unique<TKaCliSiTefRespParcela>();
      p->Vencimento = fConteudo.LeInformacao(19, s).AsDate();
      p->Valor = fConteudo.LeInformacao(20, s).AsCurrency();
      p->NSUParcela = fConteudo.LeInformacao(21, s).AsString();
      fParcelas.Add(std::move(p));
    }
  }

  const int t = fTipoTransacao;
  // Worked mapping: 22 is debit and opParcelado, 11 is credit and opParcelado, 40 is debit and
  // installments by parcADM. Types outside these ranges are neither debit nor credit and fall to
  // opOutras.
  fDebito = (t >= 20 && t <= 25) || t == 40;
  fCredito = t >= 10 && t <= 12;
  switch (t) {
    case 10: case 20: case 23: fTipoOperacao = opAvista; break;
    case 11: case 12: case 22: fTipoOperacao = opParcelado; break;
    case 21: case 24: case 25: fTipoOperacao = opPreDatado; break;
    case 40: fTipoOperacao = opParcelado; fParceladoPor = parcADM; break;
    default: fTipoOperacao = opOutras; break;
  }
}

// Copies of the file-exchange kinds' responses are of this class; a host
// that registered its own class for a kind keeps it.
const bool kRespostasTrocaRegistradas = [] {
  // Registration runs once, while this variable is initialised, for every kind except gpCliSiTef.
  // When registering returns an earlier factory, that factory is registered again, so the host's
  // class stays in place.
  for (int t = 0; t < kKaCliSiTefTipoCount; ++t) {
    const auto tipo = static_cast<TKaCliSiTefTipo>(t);
    if (tipo == gpCliSiTef) continue;
    if (auto anterior = RegistrarClasseResposta(tipo, [] { return std::make_unique<TKaCliSiTefRespTXT>(); }))
      RegistrarClasseResposta(tipo, std::move(anterior));
  }
  return true;
}();

}  // namespace lumora
