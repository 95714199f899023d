/*
 * Implements the request and response records, the owning lists of installments and pending
 * responses, and a process-wide table of response factories indexed by manager kind. A request
 * setter stores the typed value and also writes its field line "id-000", either as text through
 * Texto or through the scratch fInformacao for numbers and dates. A response instead fills its
 * properties from the lines through the virtual ConteudoToProperty after Assign or LeArquivo. Both
 * lists hold their elements through unique_ptr and check every index with VerificarIndice. The
 * factory table is guarded by one mutex.
 */
#include "tef/base/KaCliSiTefClass_records.h"

#include <array>
#include <mutex>
#include <stdexcept>

#include "platform/strings.h"

namespace lumora {

namespace {

// Throws std::out_of_range for a negative index or one at or past count; the message carries the
// index.
void VerificarIndice(int index, size_t count) {
  if (index < 0 || static_cast<size_t>(index) >= count)
    throw std::out_of_range("Índice da lista fora dos limites (" + std::to_string(index) + ")");
}

// Function-local statics are built on first use, so registration works no matter which translation
// unit runs first.
std::mutex& RegistroMutex() {
  static std::mutex mu;
  return mu;
}

// Holds one slot per manager kind; an empty std::function in a slot means no class is registered
// for that kind.
std::array<TKaCliSiTefRespFactory, kKaCliSiTefTipoCount>& RegistroRespostas() {
  static std::array<TKaCliSiTefRespFactory, kKaCliSiTefTipoCount> fabricas;
  return fabricas;
}

}  // namespace

// ---- TKaCliSiTefReq --------------------------------------------------------

void TKaCliSiTefReq::Clear() {
  fConteudo.Clear();
  fID = 0;
  fHeader.clear();
}

void TKaCliSiTefReq::GravaInformacao(int Identificacao, int Sequencia, const std::string& Informacao) {
  fConteudo.GravaInformacao(Identificacao, Sequencia, Informacao);
}

// Sets the field and the line "id-000" together; an empty text deletes the line, as
// GravaInformacao does.
void TKaCliSiTefReq::Texto(int id, std::string& campo, const std::string& v) {
  campo = v;
  fConteudo.GravaInformacao(id, 0, v);
}

void TKaCliSiTefReq::SetHeader(const std::string& v) { Texto(0, fHeader, v); }

void TKaCliSiTefReq::SetID(int v) {
  fID = v;
  fInformacao.SetAsInteger(v);
  fConteudo.GravaInformacao(1, 0, fInformacao);
}

void TKaCliSiTefReq::SetDocumentoVinculado(const std::string& v) { Texto(2, fDocumentoVinculado, SomenteNumeros(v)); }

void TKaCliSiTefReq::SetValorTotal(Currency v) {
  fValorTotal = v;
  fInformacao.SetAsCurrency(v);
  fConteudo.GravaInformacao(3, 0, fInformacao);
}

void TKaCliSiTefReq::SetMoeda(int v) {
  fMoeda = v;
  fConteudo.GravaInformacao(4, 0, std::to_string(v));
}

void TKaCliSiTefReq::SetCMC7(const std::string& v) { Texto(5, fCMC7, v); }

void TKaCliSiTefReq::SetTipoPessoa(char v) {
  fTipoPessoa = v;
  fConteudo.GravaInformacao(6, 0, v == '\0' ? std::string() : std::string(1, v));
}

void TKaCliSiTefReq::SetDocumentoPessoa(const std::string& v) { Texto(7, fDocumentoPessoa, v); }

void TKaCliSiTefReq::SetDataCheque(TDateTime v) {
  fDataCheque = v;
  fInformacao.SetAsDate(v);
  fConteudo.GravaInformacao(8, 0, fInformacao);
}

void TKaCliSiTefReq::SetRede(const std::string& v) { Texto(10, fRede, v); }
void TKaCliSiTefReq::SetNSU(const std::string& v) { Texto(12, fNSU, SomenteNumeros(v)); }
void TKaCliSiTefReq::SetFinalizacao(const std::string& v) { Texto(27, fFinalizacao, v); }
void TKaCliSiTefReq::SetBanco(const std::string& v) { Texto(33, fBanco, v); }
void TKaCliSiTefReq::SetAgencia(const std::string& v) { Texto(34, fAgencia, v); }
void TKaCliSiTefReq::SetAgenciaDC(const std::string& v) { Texto(35, fAgenciaDC, v); }
void TKaCliSiTefReq::SetConta(const std::string& v) { Texto(36, fConta, v); }
void TKaCliSiTefReq::SetContaDC(const std::string& v) { Texto(37, fContaDC, v); }
void TKaCliSiTefReq::SetCheque(const std::string& v) { Texto(38, fCheque, v); }
void TKaCliSiTefReq::SetChequeDC(const std::string& v) { Texto(39, fChequeDC, v); }

// One value yields two lines: the date part goes to 022-000 and the time part to 023-000. The
// scratch value is re-set before each write, so each line gets its own part.
void TKaCliSiTefReq::SetDataHoraTransacaoComprovante(TDateTime v) {
  fDataHoraTransacaoComprovante = v;
  fInformacao.SetAsDate(v);
  fConteudo.GravaInformacao(22, 0, fInformacao);
  fInformacao.SetAsTime(v);
  fConteudo.GravaInformacao(23, 0, fInformacao);
}

// ---- installments -----------------------------------------------------------

int TKaCliSiTefRespParcelas::Add(std::unique_ptr<TKaCliSiTefRespParcela> obj) {
  fItens.push_back(std::move(obj));
  return Count() - 1;
}

void TKaCliSiTefRespParcelas::Insert(int Index, std::unique_ptr<TKaCliSiTefRespParcela> obj) {
  // Index == Count is allowed and appends. VerificarIndice is reached only for indexes outside
  // 0..Count, and there it always throws.
  if (Index < 0 || Index > Count()) VerificarIndice(Index, fItens.size());
  fItens.insert(fItens.begin() + Index, std::move(obj));
}

TKaCliSiTefRespParcela& TKaCliSiTefRespParcelas::Objects(int Index) const {
  VerificarIndice(Index, fItens.size());
  return *fItens[static_cast<size_t>(Index)];
}

void TKaCliSiTefRespParcelas::SetObjects(int Index, std::unique_ptr<TKaCliSiTefRespParcela> obj) {
  VerificarIndice(Index, fItens.size());
  fItens[static_cast<size_t>(Index)] = std::move(obj);
}

// ---- TKaCliSiTefResp --------------------------------------------------------

void TKaCliSiTefResp::Clear() {
  fConteudo.Clear();
  fParcelas.Clear();
  fImagemComprovante1aVia.clear();
  fImagemComprovante2aVia.clear();
  fHeader.clear();
  fID = 0;
  for (std::string* s : {&fAgencia, &fAgenciaDC, &fAutenticacao, &fBanco, &fCheque, &fChequeDC, &fCMC7,
                         &fCodigoAutorizacaoTransacao, &fConta, &fContaDC, &fDocumentoPessoa, &fFinalizacao,
                         &fNomeAdministradora, &fNSU, &fNSUTransacaoCancelada, &fRede, &fStatusTransacao,
                         &fTextoEspecialCliente, &fTextoEspecialOperador, &fTrailer, &fDocumentoVinculado,
                         &fIndiceFPG_ECF, &fArqBackup, &fArqRespPendente})
    s->clear();
  for (TDateTime* d : {&fDataCheque, &fDataHoraTransacaoCancelada, &fDataHoraTransacaoComprovante,
                       &fDataHoraTransacaoHost, &fDataHoraTransacaoLocal, &fDataPreDatado, &fDataEntradaCDC})
    *d = 0;
  for (int* i : {&fMoeda, &fNumeroLoteTransacao, &fQtdLinhasComprovante, &fQtdParcelas, &fTipoTransacao,
                 &fTipoParcelamento, &fOrdemPagamento})
    *i = 0;
  for (Currency* c : {&fValorTotal, &fValorOriginal, &fSaque, &fDesconto, &fValorEntradaCDC}) *c = Currency();
  // Resets TipoPessoa to the constructor's default of ' '. TipoGP and Pendente are not touched, so
  // a LeArquivo that follows keeps them.
  fTipoPessoa = ' ';
  fParceladoPor = parcNenhum;
  fTipoOperacao = opOutras;
  fCredito = fDebito = fCNFEnviado = false;
  // A cleared record has no receipt of its own.
  fMsgImpressao = false;
}

// ConteudoToProperty is virtual, so the lines are parsed by this object's class rather than the
// source's. A plain TKaCliSiTefResp target therefore gets no parsed properties. Pendente is not
// copied.
void TKaCliSiTefResp::Assign(const TKaCliSiTefResp& Source) {
  if (&Source == this) return;
  fConteudo.Assign(Source.fConteudo);
  ConteudoToProperty();
  fArqBackup = Source.fArqBackup;
  fTipoGP = Source.fTipoGP;
}

void TKaCliSiTefResp::LeArquivo(const std::string& NomeArquivo) {
  // Clearing first means a read that throws leaves an empty record, not the previous response.
  Clear();
  fConteudo.LeArquivo(NomeArquivo);
  ConteudoToProperty();
}

void TKaCliSiTefResp::SetArqBackup(const std::string& v) { fArqBackup = Trim(v); }

void TKaCliSiTefResp::SetIndiceFPG_ECF(const std::string& v) {
  fConteudo.GravaInformacao(899, 2, v);
  fIndiceFPG_ECF = v;
}

void TKaCliSiTefResp::SetCNFEnviado(bool v) {
  fConteudo.GravaInformacao(899, 1, v ? "S" : "N");
  fCNFEnviado = v;
}

void TKaCliSiTefResp::SetOrdemPagamento(int v) {
  fConteudo.GravaInformacao(899, 3, std::to_string(v));
  fOrdemPagamento = v;
}

// ---- response classes by kind -----------------------------------------------

std::unique_ptr<TKaCliSiTefResp> CriarRespostaPorTipo(TKaCliSiTefTipo tipo) {
  // A kind outside the table skips the lookup. The factory is copied under the lock and then
  // called outside it, so a factory that itself calls RegistrarClasseResposta does not deadlock on
  // the non-recursive mutex.
  TKaCliSiTefRespFactory fabrica;
  if (tipo >= 0 && tipo < kKaCliSiTefTipoCount) {
    std::lock_guard<std::mutex> lock(RegistroMutex());
    fabrica = RegistroRespostas()[static_cast<size_t>(tipo)];
  }
  if (fabrica) return fabrica();
  return std::make_unique<TKaCliSiTefResp>();
}

TKaCliSiTefRespFactory RegistrarClasseResposta(TKaCliSiTefTipo tipo, TKaCliSiTefRespFactory factory) {
  if (tipo < 0 || tipo >= kKaCliSiTefTipoCount) throw std::invalid_argument("TKaCliSiTefTipo inválido");
  std::lock_guard<std::mutex> lock(RegistroMutex());
  auto& slot = RegistroRespostas()[static_cast<size_t>(tipo)];
  // The previous factory is handed back, so a caller can restore it later.
  TKaCliSiTefRespFactory anterior = std::move(slot);
  slot = std::move(factory);
  return anterior;
}

// ---- pending list -------------------------------------------------------------

int TKaCliSiTefRespostasPendentes::Add(std::unique_ptr<TKaCliSiTefResp> obj) {
  // Null is rejected so that Objects can always dereference its element.
  if (!obj) throw std::invalid_argument("TKaCliSiTefRespostasPendentes.Add: resposta nula");
  fItens.push_back(std::move(obj));
  return Count() - 1;
}

void TKaCliSiTefRespostasPendentes::Insert(int Index, std::unique_ptr<TKaCliSiTefResp> obj) {
  if (!obj) throw std::invalid_argument("TKaCliSiTefRespostasPendentes.Insert: resposta nula");
  if (Index < 0 || Index > Count()) VerificarIndice(Index, fItens.size());
  fItens.insert(fItens.begin() + Index, std::move(obj));
}

TKaCliSiTefResp& TKaCliSiTefRespostasPendentes::Objects(int Index) const {
  VerificarIndice(Index, fItens.size());
  return *fItens[static_cast<size_t>(Index)];
}

void TKaCliSiTefRespostasPendentes::SetObjects(int Index, std::unique_ptr<TKaCliSiTefResp> obj) {
  VerificarIndice(Index, fItens.size());
  if (!obj) throw std::invalid_argument("TKaCliSiTefRespostasPendentes.Objects: resposta nula");
  fItens[static_cast<size_t>(Index)] = std::move(obj);
}

void TKaCliSiTefRespostasPendentes::Delete(int Index) {
  VerificarIndice(Index, fItens.size());
  fItens.erase(fItens.begin() + Index);
}

Currency TKaCliSiTefRespostasPendentes::TotalPago() const {
  Currency soma;
  // For example, a response of 100.00 with 20.00 withdrawn counts as 80.00 paid.
  for (const auto& r : fItens) soma += r->ValorTotal() - r->Saque();
  return R2(soma);
}

Currency TKaCliSiTefRespostasPendentes::TotalDesconto() const {
  Currency soma;
  for (const auto& r : fItens) soma += r->Desconto();
  // Returned negated: discounts totalling 5.00 give -5.00.
  return -R2(soma);
}

Currency TKaCliSiTefRespostasPendentes::SaldoRestante() const {
  Currency soma;
  for (const auto& r : fItens)
    if (r->OrdemPagamento() == 0) soma += r->ValorTotal() - r->Saque() + r->Desconto();
  return R2(ValorTotalAPagar - (ValorDinheiro + R2(soma)));
}

}  // namespace lumora
