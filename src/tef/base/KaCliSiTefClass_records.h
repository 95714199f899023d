#pragma once
// Unit KaCliSiTefClass, part 3: TEF request and response records.
//
// A record keeps its data twice: as typed properties and as field lines
// (Conteudo). TKaCliSiTefReq's setters write the lines; a response fills its
// properties from the lines (ConteudoToProperty of its class). Text in
// records is Windows-1252, as it travels to and from the TEF manager; the
// facade converts at its own boundary. Records belong to a driver or to the
// pending list and are used on the thread that drives the facade.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tef/base/KaCliSiTefBase.h"
#include "tef/base/KaCliSiTefClass_arquivo.h"
#include "tef/base/KaCliSiTefClass_types.h"

namespace lumora {

class TKaCliSiTefReq {
 public:
  TKaCliSiTefReq() { Clear(); }
  TKaCliSiTefReq(const TKaCliSiTefReq&) = delete;
  TKaCliSiTefReq& operator=(const TKaCliSiTefReq&) = delete;

  // Removes the lines; ID becomes 0 and Header empty. Other properties keep
  // their last values (only the lines go to a driver).
  void Clear();
  // Writes any field line directly; an empty text deletes it.
  void GravaInformacao(int Identificacao, int Sequencia, const std::string& Informacao);

  TKaCliSiTefArquivo& Conteudo() { return fConteudo; }
  const TKaCliSiTefArquivo& Conteudo() const { return fConteudo; }

  const std::string& Header() const { return fHeader; }
  void SetHeader(const std::string& v);
  int ID() const { return fID; }
  void SetID(int v);
  const std::string& DocumentoVinculado() const { return fDocumentoVinculado; }
  void SetDocumentoVinculado(const std::string& v);  // keeps the digits only
  Currency ValorTotal() const { return fValorTotal; }
  void SetValorTotal(Currency v);
  int Moeda() const { return fMoeda; }
  void SetMoeda(int v);
  const std::string& CMC7() const { return fCMC7; }
  void SetCMC7(const std::string& v);
  char TipoPessoa() const { return fTipoPessoa; }
  void SetTipoPessoa(char v);
  const std::string& DocumentoPessoa() const { return fDocumentoPessoa; }
  void SetDocumentoPessoa(const std::string& v);
  TDateTime DataCheque() const { return fDataCheque; }
  void SetDataCheque(TDateTime v);
  const std::string& Rede() const { return fRede; }
  void SetRede(const std::string& v);
  const std::string& NSU() const { return fNSU; }
  void SetNSU(const std::string& v);  // keeps the digits only
  const std::string& Finalizacao() const { return fFinalizacao; }
  void SetFinalizacao(const std::string& v);
  const std::string& Banco() const { return fBanco; }
  void SetBanco(const std::string& v);
  const std::string& Agencia() const { return fAgencia; }
  void SetAgencia(const std::string& v);
  const std::string& AgenciaDC() const { return fAgenciaDC; }
  void SetAgenciaDC(const std::string& v);
  const std::string& Conta() const { return fConta; }
  void SetConta(const std::string& v);
  const std::string& ContaDC() const { return fContaDC; }
  void SetContaDC(const std::string& v);
  const std::string& Cheque() const { return fCheque; }
  void SetCheque(const std::string& v);
  const std::string& ChequeDC() const { return fChequeDC; }
  void SetChequeDC(const std::string& v);
  TDateTime DataHoraTransacaoComprovante() const { return fDataHoraTransacaoComprovante; }
  void SetDataHoraTransacaoComprovante(TDateTime v);

 private:
  void Texto(int id, std::string& campo, const std::string& v);

  TKaCliSiTefArquivo fConteudo;
  TKaCliSiTefInformacao fInformacao;  // scratch value for conversions
  std::string fHeader;
  int fID = 0;
  std::string fDocumentoVinculado;
  Currency fValorTotal;
  int fMoeda = 0;
  std::string fCMC7;
  char fTipoPessoa = ' ';
  std::string fDocumentoPessoa;
  TDateTime fDataCheque = 0;
  std::string fRede, fNSU, fFinalizacao, fBanco, fAgencia, fAgenciaDC, fConta, fContaDC, fCheque, fChequeDC;
  TDateTime fDataHoraTransacaoComprovante = 0;
};

class TKaCliSiTefRespParcela {
 public:
  TDateTime Vencimento = 0;
  Currency Valor;
  std::string NSUParcela;
};

// Owning list of installments.
class TKaCliSiTefRespParcelas {
 public:
  int Add(std::unique_ptr<TKaCliSiTefRespParcela> obj);
  void Insert(int Index, std::unique_ptr<TKaCliSiTefRespParcela> obj);
  // Throw std::out_of_range for an index outside the list.
  TKaCliSiTefRespParcela& Objects(int Index) const;
  void SetObjects(int Index, std::unique_ptr<TKaCliSiTefRespParcela> obj);
  int Count() const { return static_cast<int>(fItens.size()); }
  void Clear() { fItens.clear(); }

 private:
  std::vector<std::unique_ptr<TKaCliSiTefRespParcela>> fItens;
};

class TKaCliSiTefResp {
 public:
  TKaCliSiTefResp() { Clear(); }
  virtual ~TKaCliSiTefResp() = default;
  TKaCliSiTefResp(const TKaCliSiTefResp&) = delete;
  TKaCliSiTefResp& operator=(const TKaCliSiTefResp&) = delete;

  // Virtual slots, in order.
  virtual bool GetTransacaoAprovada() const { return true; }
  // Fills the properties from Conteudo; the base class reads nothing.
  virtual void ConteudoToProperty() {}
  // A response that names its transaction by network, NSU and finalisation
  // (the file-exchange responses) rather than by the linked document.
  virtual bool IdentificadaPorRede() const { return false; }

  void Clear();
  // Copies the lines, re-reads them with this object's class, then copies
  // ArqBackup and TipoGP.
  void Assign(const TKaCliSiTefResp& Source);
  // Clear, load the lines (EKaCliSiTefArquivo when missing), ConteudoToProperty.
  void LeArquivo(const std::string& NomeArquivo);
  TKaCliSiTefInformacao& LeInformacao(int Identificacao, int Sequencia) {
    return fConteudo.LeInformacao(Identificacao, Sequencia);
  }

  TKaCliSiTefArquivo& Conteudo() { return fConteudo; }
  const TKaCliSiTefArquivo& Conteudo() const { return fConteudo; }
  bool TransacaoAprovada() const { return GetTransacaoAprovada(); }

  const std::string& Header() const { return fHeader; }
  int ID() const { return fID; }
  const std::string& DocumentoVinculado() const { return fDocumentoVinculado; }
  Currency ValorTotal() const { return fValorTotal; }
  Currency ValorOriginal() const { return fValorOriginal; }
  Currency Saque() const { return fSaque; }
  Currency Desconto() const { return fDesconto; }
  int Moeda() const { return fMoeda; }
  const std::string& CMC7() const { return fCMC7; }
  char TipoPessoa() const { return fTipoPessoa; }
  const std::string& DocumentoPessoa() const { return fDocumentoPessoa; }
  TDateTime DataCheque() const { return fDataCheque; }
  const std::string& Rede() const { return fRede; }
  const std::string& CodigoEstabelecimento() const { return fCodigoEstabelecimento; }
  const std::string& NSUComprovante() const { return fNSUComprovante; }
  const std::string& CodigoHASH() const { return fCodigoHASH; }
  const std::string& Estabelecimento() const { return fEstabelecimento; }
  const std::string& NumeroCartao() const { return fNumeroCartao; }
  const std::string& Bandeira() const { return fBandeira; }
  const std::string& NSU() const { return fNSU; }
  const std::string& Finalizacao() const { return fFinalizacao; }
  const std::string& StatusTransacao() const { return fStatusTransacao; }
  int TipoTransacao() const { return fTipoTransacao; }
  const std::string& CodigoAutorizacaoTransacao() const { return fCodigoAutorizacaoTransacao; }
  int NumeroLoteTransacao() const { return fNumeroLoteTransacao; }
  TDateTime DataHoraTransacaoHost() const { return fDataHoraTransacaoHost; }
  TDateTime DataHoraTransacaoLocal() const { return fDataHoraTransacaoLocal; }
  int TipoParcelamento() const { return fTipoParcelamento; }
  int QtdParcelas() const { return fQtdParcelas; }
  TDateTime DataPreDatado() const { return fDataPreDatado; }
  const std::string& NSUTransacaoCancelada() const { return fNSUTransacaoCancelada; }
  TDateTime DataHoraTransacaoCancelada() const { return fDataHoraTransacaoCancelada; }
  int QtdLinhasComprovante() const { return fQtdLinhasComprovante; }
  const std::string& TextoEspecialOperador() const { return fTextoEspecialOperador; }
  const std::string& TextoEspecialCliente() const { return fTextoEspecialCliente; }
  const std::string& Autenticacao() const { return fAutenticacao; }
  const std::string& Banco() const { return fBanco; }
  const std::string& Agencia() const { return fAgencia; }
  const std::string& AgenciaDC() const { return fAgenciaDC; }
  const std::string& Conta() const { return fConta; }
  const std::string& ContaDC() const { return fContaDC; }
  const std::string& Cheque() const { return fCheque; }
  const std::string& ChequeDC() const { return fChequeDC; }
  const std::string& NomeAdministradora() const { return fNomeAdministradora; }
  TDateTime DataHoraTransacaoComprovante() const { return fDataHoraTransacaoComprovante; }
  const std::string& Trailer() const { return fTrailer; }
  const TKaCliSiTefRespParcelas& Parcelas() const { return fParcelas; }
  const std::vector<std::string>& ImagemComprovante1aVia() const { return fImagemComprovante1aVia; }
  const std::vector<std::string>& ImagemComprovante2aVia() const { return fImagemComprovante2aVia; }
  const std::string& ArqBackup() const { return fArqBackup; }
  void SetArqBackup(const std::string& v);  // stored trimmed
  const std::string& ArqRespPendente() const { return fArqRespPendente; }
  void SetArqRespPendente(const std::string& v) { fArqRespPendente = v; }
  TKaCliSiTefTipo TipoGP() const { return fTipoGP; }
  void SetTipoGP(TKaCliSiTefTipo v) { fTipoGP = v; }
  const std::string& IndiceFPG_ECF() const { return fIndiceFPG_ECF; }
  void SetIndiceFPG_ECF(const std::string& v);  // line 899-002
  bool CNFEnviado() const { return fCNFEnviado; }
  void SetCNFEnviado(bool v);  // line 899-001, "S" or "N"
  int OrdemPagamento() const { return fOrdemPagamento; }
  void SetOrdemPagamento(int v);  // line 899-003, also for 0
  TDateTime DataVencimento() const { return fDataVencimento; }
  const std::string& Instituicao() const { return fInstituicao; }
  const std::string& ModalidadePagto() const { return fModalidadePagto; }
  const std::string& ModalidadePagtoDescrita() const { return fModalidadePagtoDescrita; }
  const std::string& ModalidadeExtenso() const { return fpModalidadePagtoExtenso; }
  const std::string& CodigoRedeAutorizada() const { return fCodigoRedeAutorizada; }
  bool Debito() const { return fDebito; }
  bool Credito() const { return fCredito; }
  TKaCliSiTefRespParceladoPor ParceladoPor() const { return fParceladoPor; }
  Currency ValorEntradaCDC() const { return fValorEntradaCDC; }
  TDateTime DataEntradaCDC() const { return fDataEntradaCDC; }
  TKaCliSiTefRespTipoOperacao TipoOperacao() const { return fTipoOperacao; }
  bool Pendente() const { return fPendente; }
  void SetPendente(bool v) { fPendente = v; }
  bool MsgImpressao() const { return fMsgImpressao; }

 protected:
  // Fields are filled by the parsing of the response classes.
  TKaCliSiTefArquivo fConteudo;
  std::string fHeader;
  int fID = 0;
  std::string fDocumentoVinculado;
  Currency fValorTotal, fValorOriginal, fSaque, fDesconto;
  int fMoeda = 0;
  std::string fCMC7;
  char fTipoPessoa = ' ';
  std::string fDocumentoPessoa;
  TDateTime fDataCheque = 0;
  std::string fRede, fCodigoEstabelecimento, fNSUComprovante, fCodigoHASH, fEstabelecimento, fNumeroCartao,
      fBandeira, fNSU, fFinalizacao, fStatusTransacao;
  int fTipoTransacao = 0;
  std::string fCodigoAutorizacaoTransacao;
  int fNumeroLoteTransacao = 0;
  TDateTime fDataHoraTransacaoHost = 0, fDataHoraTransacaoLocal = 0;
  int fTipoParcelamento = 0, fQtdParcelas = 0;
  TDateTime fDataPreDatado = 0;
  std::string fNSUTransacaoCancelada;
  TDateTime fDataHoraTransacaoCancelada = 0;
  int fQtdLinhasComprovante = 0;
  std::string fTextoEspecialOperador, fTextoEspecialCliente, fAutenticacao, fBanco, fAgencia, fAgenciaDC, fConta,
      fContaDC, fCheque, fChequeDC, fNomeAdministradora;
  TDateTime fDataHoraTransacaoComprovante = 0;
  std::string fTrailer;
  TKaCliSiTefRespParcelas fParcelas;
  std::vector<std::string> fImagemComprovante1aVia, fImagemComprovante2aVia;
  std::string fArqBackup, fArqRespPendente;
  TKaCliSiTefTipo fTipoGP = gpNenhum;
  std::string fIndiceFPG_ECF;
  bool fCNFEnviado = false;
  int fOrdemPagamento = 0;
  TDateTime fDataVencimento = 0;
  std::string fInstituicao, fModalidadePagto, fModalidadePagtoDescrita, fpModalidadePagtoExtenso,
      fCodigoRedeAutorizada;
  bool fDebito = false, fCredito = false;
  TKaCliSiTefRespParceladoPor fParceladoPor = parcNenhum;
  Currency fValorEntradaCDC;
  TDateTime fDataEntradaCDC = 0;
  TKaCliSiTefRespTipoOperacao fTipoOperacao = opOutras;
  bool fPendente = false;
  std::string fCodigoBandeira, fCodigoRede, fpCodigoBandeira, fpCodigoRede;
  bool fMsgImpressao = false;
};

// Response of the file-exchange mode: fills the properties from the lines.
// Defined in file_exchange/ (library tef_pos, which the service does not link).
class TKaCliSiTefRespTXT : public TKaCliSiTefResp {
 public:
  bool GetTransacaoAprovada() const override;
  void ConteudoToProperty() override;
  bool IdentificadaPorRede() const override { return true; }
  bool TrailerOk() const { return !fTrailer.empty(); }
};

// A new, empty response of the class used for copies of a given manager
// kind: the class registered for the kind with RegistrarClasseResposta (the
// CliSiTef unit registers its own; the file-exchange library registers
// TKaCliSiTefRespTXT for the file-exchange kinds), else a plain
// TKaCliSiTefResp.
std::unique_ptr<TKaCliSiTefResp> CriarRespostaPorTipo(TKaCliSiTefTipo tipo);
using TKaCliSiTefRespFactory = std::function<std::unique_ptr<TKaCliSiTefResp>()>;
// Registers (or, with an empty factory, removes) the response class of a
// kind. Returns the previous factory. Call at start-up, before any thread uses
// the component.
TKaCliSiTefRespFactory RegistrarClasseResposta(TKaCliSiTefTipo tipo, TKaCliSiTefRespFactory factory);

// The responses of the current sale that wait for confirmation, with the
// running totals of the sale. Owns its responses.
class TKaCliSiTefRespostasPendentes {
 public:
  int Add(std::unique_ptr<TKaCliSiTefResp> obj);
  void Insert(int Index, std::unique_ptr<TKaCliSiTefResp> obj);
  // Throw std::out_of_range for an index outside the list.
  TKaCliSiTefResp& Objects(int Index) const;
  void SetObjects(int Index, std::unique_ptr<TKaCliSiTefResp> obj);
  void Delete(int Index);
  int Count() const { return static_cast<int>(fItens.size()); }
  void Clear() { fItens.clear(); }

  Currency SaldoAPagar = {};
  Currency Acumulado = {};
  Currency ValorTotalAPagar = {};
  Currency ValorDinheiro = {};

  Currency TotalPago() const;
  Currency TotalDesconto() const;
  Currency SaldoRestante() const;

 private:
  std::vector<std::unique_ptr<TKaCliSiTefResp>> fItens;
};

}  // namespace lumora
