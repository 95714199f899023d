#pragma once
// Unit KaCliSiTef: the TEF component facade TKaCliSiTef.
//
// The facade owns the TEF drivers (one per kind whose factory is registered;
// in this system the CliSiTef driver), forwards each operation to the current
// driver, keeps the list of responses of the current sale that wait for
// confirmation, and turns everything that needs the outside world into events
// that the host assigns: messages and questions for the operator, fiscal
// printer commands and state queries, and the prompts of the CliSiTef
// library. Events are fired synchronously on the caller's thread; `var`
// arguments are references the handler answers through. The facade is used
// from one thread at a time (in the service, the connection thread that runs
// the payment).
//
// Its string properties, operations and events speak UTF-8; records and the
// drivers' operations hold Windows-1252, converted here.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tef/base/KaCliSiTefBase.h"
#include "tef/base/KaCliSiTefClass.h"

namespace lumora {

// Identification of the application towards the TEF manager; values are
// stored trimmed.
class TKaCliSiTefIdentificacao {
 public:
  const std::string& NomeAplicacao() const { return fNomeAplicacao; }
  void SetNomeAplicacao(const std::string& v);
  const std::string& VersaoAplicacao() const { return fVersaoAplicacao; }
  void SetVersaoAplicacao(const std::string& v);
  const std::string& SoftwareHouse() const { return fSoftwareHouse; }
  void SetSoftwareHouse(const std::string& v);
  const std::string& RazaoSocial() const { return fRazaoSocial; }
  void SetRazaoSocial(const std::string& v);

 private:
  std::string fNomeAplicacao, fVersaoAplicacao, fSoftwareHouse, fRazaoSocial;
};

// One payment form and order of the sale with its total (sale closing).
struct TKaCliSiTefGrupoRespostasPendentes {
  std::string IndiceFPG_ECF;
  int OrdemPagamento = 0;
  Currency Total;
};
using TKaCliSiTefArrayGrupoRespostasPendentes = std::vector<TKaCliSiTefGrupoRespostasPendentes>;

// ---- event types ----
using TKaCliSiTefAguardaRespEvent =
    std::function<void(const std::string& Arquivo, int SegundosTimeOut, bool& Interromper)>;
using TKaCliSiTefAntesCancelarTransacao = std::function<void(TKaCliSiTefResp& RespostaPendente)>;
using TKaCliSiTefAntesFinalizarReq = std::function<void(TKaCliSiTefReq& Req)>;
using TKaCliSiTefBloqueiaMouseTeclado = std::function<void(bool Bloqueia, bool& Tratado)>;
// Resp is the current driver's response (null when no driver is current).
using TKaCliSiTefComandaECF =
    std::function<void(TKaCliSiTefOperacaoECF Operacao, TKaCliSiTefResp* Resp, int& RetornoECF)>;
using TKaCliSiTefComandaImpressao =
    std::function<void(int& RetornoImpressao, TKaCliSiTefResp& Resp, bool Cancelado)>;
using TKaCliSiTefComandaECFAbreVinculado = std::function<void(
    const std::string& COO, const std::string& IndiceECF, Currency Valor, int& RetornoECF)>;
using TKaCliSiTefComandaECFImprimeVia =
    std::function<void(TKaCliSiTefTipoRelatorio TipoRelatorio, int Via,
                       const std::vector<std::string>& ImagemComprovante, int& RetornoECF)>;
using TKaCliSiTefComandaECFPagamento =
    std::function<void(const std::string& IndiceECF, Currency Valor, int& RetornoECF)>;
using TKaCliSiTefComandaECFSubtotaliza = std::function<void(Currency DescAcre, int& RetornoECF)>;
using TKaCliSiTefObterInfoECF = std::function<void(TKaCliSiTefInfoECF Operacao, std::string& RetornoECF)>;
using TKaCliSiTefProcessarTransacoesPendentes =
    std::function<void(TKaCliSiTefRespostasPendentes& RespostasPendentes)>;
using TKaCliSiTefCliSiTefExibeMenu = std::function<void(
    const std::string& Titulo, const std::vector<std::string>& Opcoes, int& ItemSelecionado, bool& VoltarMenu)>;
using TKaCliSiTefCliSiTefObtemCampo = std::function<void(
    const std::string& Titulo, int TamanhoMinimo, int TamanhoMaximo, int TipoCampo,
    TKaCliSiTefCliSiTefOperacaoCampo Operacao, std::string& Resposta, bool& Digitado, bool& VoltarMenu)>;
using TKaCliSiTefCliSiTefObtemCheque =
    std::function<void(const std::string& Titulo, int TipoCampo, TKaCliSiTefCliSiTefOperacaoCampo Operacao,
                       std::string& Resposta, bool& Digitado, bool& VoltarMenu)>;
using TKaCliSiTefSenhaConfirmacao = std::function<void(const std::string& Titulo, bool& VoltarMenu)>;
using TKaCliSiTefExibeMsg = std::function<void(TKaCliSiTefOperacaoMensagem Operacao, const std::string& Mensagem,
                                               TModalResult& AModalResult)>;
using TKaCliSiTefExecutaAcao = std::function<void(bool& Tratado)>;
using TKaCliSiTefMudaEstadoReq = std::function<void(TKaCliSiTefReqEstado EstadoReq)>;
using TKaCliSiTefMudaEstadoResp = std::function<void(TKaCliSiTefRespEstado EstadoResp)>;
using TKaClisiTefCliSiTefExibeQRCode = std::function<void(const std::string& QRCode)>;

// Creates the driver of one kind for a facade.
using TKaCliSiTefDriverFactory = std::function<std::unique_ptr<TKaCliSiTefClass>(TKaCliSiTef& owner)>;

class TKaCliSiTef {
 public:
  TKaCliSiTef();
  ~TKaCliSiTef();
  TKaCliSiTef(const TKaCliSiTef&) = delete;
  TKaCliSiTef& operator=(const TKaCliSiTef&) = delete;

  // Registers (or, with an empty factory, removes) the driver of a kind.
  // Every facade created afterwards creates one driver per registered kind.
  // Returns the previous factory. Call before facades are created.
  static TKaCliSiTefDriverFactory RegistrarDriver(TKaCliSiTefTipo tipo, TKaCliSiTefDriverFactory factory);

  // The closing of the sale once its payments cover it (AutoFinalizarCupom,
  // outside service mode): FinalizarCupom and ImprimirTransacoesPendentes.
  // The sale-closing library registers it when it is linked; returns the
  // previous one. FecharVenda refuses (EKaCliSiTefErro) without one.
  using TFechamentoVenda = std::function<void(TKaCliSiTef&)>;
  static TFechamentoVenda RegistrarFechamentoVenda(TFechamentoVenda fechamento);
  void FecharVenda();

  // ---- events (assigned by the host) ----
  TKaCliSiTefAguardaRespEvent OnAguardaResp;
  TKaCliSiTefAntesCancelarTransacao OnAntesCancelarTransacao;
  TKaCliSiTefAntesFinalizarReq OnAntesFinalizarRequisicao;
  TKaCliSiTefBloqueiaMouseTeclado OnBloqueiaMouseTeclado;
  TKaCliSiTefComandaECF OnComandaECF;
  TKaCliSiTefComandaImpressao OnComandaImpressao;
  TKaCliSiTefComandaECFAbreVinculado OnComandaECFAbreVinculado;
  TKaCliSiTefComandaECFImprimeVia OnComandaECFImprimeVia;
  TKaCliSiTefComandaECFPagamento OnComandaECFPagamento;
  TKaCliSiTefComandaECFSubtotaliza OnComandaECFSubtotaliza;
  TKaCliSiTefObterInfoECF OnInfoECF;
  TKaCliSiTefProcessarTransacoesPendentes OnDepoisConfirmarTransacoes;
  TKaCliSiTefProcessarTransacoesPendentes OnDepoisCancelarTransacoes;
  TKaCliSiTefCliSiTefExibeMenu OnExibeMenu;
  TKaCliSiTefCliSiTefObtemCampo OnObtemCampo;
  TKaCliSiTefCliSiTefObtemCheque OnObtemCheque;
  TKaCliSiTefSenhaConfirmacao OnObterSenha;
  TKaCliSiTefExibeMsg OnExibeMsg;
  TKaCliSiTefExecutaAcao OnLimpaTeclado;
  TKaCliSiTefMudaEstadoReq OnMudaEstadoReq;
  TKaCliSiTefMudaEstadoResp OnMudaEstadoResp;
  TKaCliSiTefExecutaAcao OnRestauraFocoAplicacao;
  TKaClisiTefCliSiTefExibeQRCode OnExibeQRCode;

  // ---- Linux hooks ----
  // There is no desktop: a modal message box of a driver becomes a line in
  // the TEF log and a call of this hook.
  std::function<void(const std::string& Texto)> OnCaixaMensagemModal;
  // One slice of a wait (sleeps Ms milliseconds by default). Tests replace
  // it to move a manual clock.
  std::function<void(int Ms)> OnEsperar;

  // ---- published properties ----
  const std::string& Name() const { return fName; }
  void SetName(const std::string& v) { fName = v; }
  bool Televenda() const { return fTelevenda; }
  void SetTelevenda(bool v) { fTelevenda = v; }
  std::string About() const { return "KaCliSiTef Ver: 4.3.4"; }
  void SetAbout(const std::string&) {}
  TKaCliSiTefIdentificacao& Identificacao() { return fIdentificacao; }
  const std::string& ImpressoraCupom() const { return fImpressoraCupom; }
  void SetImpressoraCupom(const std::string& v);
  bool MultiplosCartoes() const { return fMultiplosCartoes; }
  void SetMultiplosCartoes(bool v);
  int NumeroMaximoCartoes() const { return fNumeroMaximoCartoes; }
  void SetNumeroMaximoCartoes(int v) { fNumeroMaximoCartoes = v < 0 ? 0 : v; }
  bool AutoAtivarGP() const { return fAutoAtivarGP; }
  void SetAutoAtivarGP(bool v) { fAutoAtivarGP = v; }
  bool ExibirMsgAutenticacao() const { return fExibirMsgAutenticacao; }
  void SetExibirMsgAutenticacao(bool v) { fExibirMsgAutenticacao = v; }
  bool AutoEfetuarPagamento() const { return fAutoEfetuarPagamento; }
  void SetAutoEfetuarPagamento(bool v);
  bool AutoFinalizarCupom() const { return fAutoFinalizarCupom; }
  void SetAutoFinalizarCupom(bool v);
  int NumVias() const { return fNumVias; }
  void SetNumVias(int v) { fNumVias = v; }
  int EsperaSTS() const { return fEsperaSTS; }
  void SetEsperaSTS(int v) { fEsperaSTS = v; }
  int EsperaSleep() const { return fEsperaSleep; }
  void SetEsperaSleep(int v);
  // Empty reads as the executable's folder + "TEF" (and is stored so).
  const std::string& PathBackup();
  void SetPathBackup(const std::string& v);
  const std::string& ArqLOG() const { return fArqLOG; }
  void SetArqLOG(const std::string& v);
  bool CHQEmGerencial() const { return fCHQEmGerencial; }
  void SetCHQEmGerencial(bool v) { fCHQEmGerencial = v; }
  double TrocoMaximo() const { return fTrocoMaximo; }
  void SetTrocoMaximo(double v) { fTrocoMaximo = v; }
  const std::string& CNPJLoja() const { return fCNPJLoja; }
  void SetCNPJLoja(const std::string& v) { fCNPJLoja = v; }
  const std::string& CNPJQuorlin() const { return fCNPJQuorlin; }
  void SetCNPJQuorlin(const std::string& v) { fCNPJQuorlin = v; }
  // The CliSiTef driver, or null when none is registered.
  TKaCliSiTefClass* TEFCliSiTef() const { return fTEFCliSiTef; }
  bool ModoServico() const { return fModoServico; }
  void SetModoServico(bool v) { fModoServico = v; }

  // ---- public properties ----
  TKaCliSiTefTipo GPAtual() const { return fGPAtual; }
  void SetGPAtual(TKaCliSiTefTipo v);
  // The current driver, or null before a kind with a driver was selected.
  TKaCliSiTefClass* TEF() const { return fTEF; }
  // The current driver's records; EKaCliSiTefErro without a current driver.
  TKaCliSiTefReq& Req() const;
  TKaCliSiTefResp& Resp() const;
  TKaCliSiTefRespostasPendentes& RespostasPendentes() { return fRespostasPendentes; }
  bool AguardandoResposta() const { return fTEF != nullptr && fTEF->AguardandoResposta(); }
  TKaCliSiTefReqEstado EstadoReq() const { return fEstadoReq; }
  void SetEstadoReq(TKaCliSiTefReqEstado v);
  TKaCliSiTefRespEstado EstadoResp() const { return fEstadoResp; }
  void SetEstadoResp(TKaCliSiTefRespEstado v);
  bool TecladoBloqueado() const { return false; }
  const std::string& IDAmigo() const { return fIDAmigo; }
  void SetIDAmigo(const std::string& v) { fIDAmigo = v; }
  bool TransacaoConfirmada() const { return fTransacaoConfirmada; }
  void SetTransacaoConfirmada(bool v) { fTransacaoConfirmada = v; }
  std::string ArqTemp() const;
  std::string ArqReq() const;
  std::string ArqSTS() const;
  std::string ArqResp() const;
  std::string GPExeName() const;
  // Set by the CliSiTef driver with the first value the library returns.
  const std::string& CodigoRede() const { return fCodigoRede; }
  void SetCodigoRede(const std::string& v) { fCodigoRede = v; }
  const std::string& CodigoBandeira() const { return fCodigoBandeira; }
  void SetCodigoBandeira(const std::string& v) { fCodigoBandeira = v; }
  const std::string& CodigoNsu() const { return fCodigoNsu; }
  void SetCodigoNsu(const std::string& v) { fCodigoNsu = v; }
  const std::string& CodigoNSUHost() const { return fCodigoNSUHost; }
  void SetCodigoNSUHost(const std::string& v) { fCodigoNSUHost = v; }
  const std::string& CodigoAutorizacao() const { return fCodigoAutorizacao; }
  void SetCodigoAutorizacao(const std::string& v) { fCodigoAutorizacao = v; }
  bool FornecerTaxaDeServico() const { return fFornecerTaxaDeServico; }
  void SetFornecerTaxaDeServico(bool v) { fFornecerTaxaDeServico = v; }
  bool FornecerTaxaDeEmbarque() const { return fFornecerTaxaDeEmbarque; }
  void SetFornecerTaxaDeEmbarque(bool v) { fFornecerTaxaDeEmbarque = v; }
  bool VisaElectonSaque() const { return fVisaElectonSaque; }
  void SetVisaElectonSaque(bool v) { fVisaElectonSaque = v; }

  const TKaCliSiTefClassList& Drivers() const { return fDrivers; }

  // ---- operations ----
  void Inicializar(TKaCliSiTefTipo GP = gpNenhum);
  void DesInicializar(TKaCliSiTefTipo GP = gpNenhum);
  bool Inicializado(TKaCliSiTefTipo GP = gpNenhum);
  void AtivarGP(TKaCliSiTefTipo GP = gpNenhum);
  void ATV(TKaCliSiTefTipo GP = gpNenhum);
  bool ADM(TKaCliSiTefTipo GP = gpNenhum);
  bool CRT(double Valor, const std::string& IndiceFPG_ECF, const std::string& DocumentoVinculado = "",
           int Moeda = 0, const std::string& NumeroCartaoDigitado = "", const std::string& DataVencimentoDigitado = "",
           const std::string& CVVDigitado = "", const std::string& QtdParcela = "");
  bool CHQ(double Valor, const std::string& IndiceFPG_ECF, const std::string& DocumentoVinculado = "",
           const std::string& CMC7 = "", char TipoPessoa = 'F', const std::string& DocumentoPessoa = "",
           TDateTime DataCheque = 0, const std::string& Banco = "", const std::string& Agencia = "",
           const std::string& AgenciaDC = "", const std::string& Conta = "", const std::string& ContaDC = "",
           const std::string& Cheque = "", const std::string& ChequeDC = "", const std::string& Compensacao = "");
  bool CNC(const std::string& Rede, const std::string& NSU, TDateTime DataHoraTransacao, double Valor);
  void CNF(const std::string& Rede, const std::string& NSU, const std::string& Finalizacao,
           const std::string& DocumentoVinculado = "");
  void NCN(const std::string& Rede, const std::string& NSU, const std::string& Finalizacao, double Valor = 0,
           const std::string& DocumentoVinculado = "");
  // The CliSiTef driver's FinalizarTransacao; false (never an exception)
  // when it fails or there is no CliSiTef driver.
  bool ConfirmarTransacao(bool Confirma, const std::string& DocumentoVinculado);
  void CancelarTransacoesPendentes();
  void ConfirmarTransacoesPendentes();
  // Sale closing on the fiscal printer (not used in service mode). Defined
  // in sale_closing/, a library of its own that the service does not link.
  void ImprimirTransacoesPendentes();
  void FinalizarCupom(bool DesbloquearMouseTecladoNoTermino);
  void AgruparRespostasPendentes(TKaCliSiTefArrayGrupoRespostasPendentes& Grupo);
  void ConfirmarESolicitarImpressaoTransacoesPendentes() {}

  TModalResult DoExibeMsg(TKaCliSiTefOperacaoMensagem Operacao, const std::string& Mensagem);
  int ComandarECF(TKaCliSiTefOperacaoECF Operacao);
  int ECFSubtotaliza(double DescAcres);
  int ECFPagamento(const std::string& Indice, double Valor);
  int ECFAbreVinculado(const std::string& COO, const std::string& Indice, double Valor);
  int ECFImprimeVia(TKaCliSiTefTipoRelatorio TipoRelatorio, int Via,
                    const std::vector<std::string>& ImagemComprovante);
  std::string InfoECFAsString(TKaCliSiTefInfoECF Operacao);
  double InfoECFAsDouble(TKaCliSiTefInfoECF Operacao, int DefaultValue = 0);
  char EstadoECF();

  void BloquearMouseTeclado(bool Bloqueia) { (void)Bloqueia; }
  void LimparTeclado();
  void RestaurarFocoAplicacao();
  std::string LerTrilha3();
  std::string LerCartaoSeguro();

  // Writes to the current driver's log (the facade's ArqLOG without one).
  void GravaLog(const std::string& texto) const;
  // Sleeps one slice of a wait through OnEsperar.
  void Esperar(int ms);

 private:
  TKaCliSiTefClass& DriverAtual() const;
  void SelecionarGP(TKaCliSiTefTipo GP);
  void VerificarPendentes(bool atual, bool novo, const char* propriedade) const;
  [[noreturn]] void FalhaECF(const std::string& texto) const;

  std::string fName = "KaCliSiTef";
  bool fTelevenda = false;
  TKaCliSiTefIdentificacao fIdentificacao;
  std::string fImpressoraCupom;
  bool fMultiplosCartoes = false;
  int fNumeroMaximoCartoes = 0;
  bool fAutoAtivarGP = true;
  bool fExibirMsgAutenticacao = true;
  bool fAutoEfetuarPagamento = false;
  bool fAutoFinalizarCupom = true;
  int fNumVias = 2;
  int fEsperaSTS = 7;
  int fEsperaSleep = 250;
  std::string fPathBackup;
  std::string fArqLOG;
  bool fCHQEmGerencial = false;
  double fTrocoMaximo = 0;
  std::string fCNPJLoja, fCNPJQuorlin;
  bool fModoServico = false;

  TKaCliSiTefTipo fGPAtual = gpNenhum;
  TKaCliSiTefClass* fTEF = nullptr;
  TKaCliSiTefClass* fTEFCliSiTef = nullptr;
  TKaCliSiTefRespostasPendentes fRespostasPendentes;
  TKaCliSiTefReqEstado fEstadoReq = reqNenhum;
  TKaCliSiTefRespEstado fEstadoResp = respNenhum;
  std::string fIDAmigo;
  bool fTransacaoConfirmada = false;
  std::string fCodigoRede, fCodigoBandeira, fCodigoNsu, fCodigoNSUHost, fCodigoAutorizacao;
  bool fFornecerTaxaDeServico = false, fFornecerTaxaDeEmbarque = false, fVisaElectonSaque = false;
  // Last member: drivers are destroyed first, while the rest still exists.
  TKaCliSiTefClassList fDrivers;
};

}  // namespace lumora
