#pragma once
// Unit KaCliSiTefTef: the CliSiTef driver of the TEF component and its
// response record.
//
// TKaCliSiTefCliSiTef talks to the TEF library CliSiTef32I.dll in the same
// process: it loads it at run time, binds its twelve entry points, configures
// it for one store and terminal, runs every TEF function through the
// library's command loop (answering each command itself or through the
// facade's events) and confirms or undoes the approved transactions. The
// facade TKaCliSiTef creates exactly one instance for gpCliSiTef and owns it;
// every user-visible effect goes through the facade. It runs on the thread
// that drives the facade (in the service, the connection thread of the
// payment), has no locks and blocks in every library call.
//
// Strings: the driver's operation arguments and the records are
// Windows-1252, as they travel to the library; the driver's properties
// (EnderecoIP, CodigoLoja, Operador, ...) and everything handed to the
// facade's events are UTF-8 and converted at that boundary. Respostas keeps
// its lines in Windows-1252.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tef/base/KaCliSiTefClass.h"
#include "tef/clisitef/clisitef_api.h"

namespace lumora {

class TKaCliSiTef;

// The response of the CliSiTef driver: collects the fields the library hands
// over during a function as escaped field lines and maps them to the typed
// properties. Used by the driver and for the copies in the pending list.
class TKaCliSiTefRespCliSiTef : public TKaCliSiTefResp {
 public:
  bool GetTransacaoAprovada() const override { return true; }
  void ConteudoToProperty() override;

  // Stores one field returned by the library (escaped). 141 and 142 go to
  // the next free sequence from 1, every other field to sequence 0; 121 and
  // 122 mark that a receipt was delivered. An empty value deletes the line.
  void GravaInformacao(int Identificacao, const std::string& Informacao);

  // Bytes below 32 and from 128 up become "\xHH"; every other byte stays.
  static std::string EscaparValor(const std::string& valor);
  // Reverses EscaparValor; "\x" with no hexadecimal pair after it becomes a
  // blank.
  static std::string DesescaparValor(const std::string& texto);
};

// The CliSiTef driver. Configure it with the properties, then Inicializar
// (through the facade's Inicializar(gpCliSiTef) or SetInicializado(true)).
class TKaCliSiTefCliSiTef : public TKaCliSiTefClass {
 public:
  using TKaCliSiTefClass::CNC;
  using TKaCliSiTefClass::CNF;
  using TKaCliSiTefClass::NCN;

  explicit TKaCliSiTefCliSiTef(TKaCliSiTef* AOwner);
  ~TKaCliSiTefCliSiTef() override;

  // ---- properties (UTF-8) ----
  // Folder of CliSiTef32I.dll; empty uses the loader's search order.
  const std::string& PathDLL() const { return fPathDLL; }
  void SetPathDLL(const std::string& v) { fPathDLL = v; }
  // File name of the library in that folder: CliSiTef32I.dll unless the
  // vendor's own build is used under its own name. Empty means the default.
  std::string NomeDLL() const { return fNomeDLL.empty() ? clisitef::kLibraryFileName : fNomeDLL; }
  void SetNomeDLL(const std::string& v) { fNomeDLL = v; }
  std::string EnderecoIP() const;
  void SetEnderecoIP(const std::string& v);
  std::string CodigoLoja() const;
  void SetCodigoLoja(const std::string& v);
  std::string NumeroTerminal() const;
  void SetNumeroTerminal(const std::string& v);
  std::string Operador() const;
  void SetOperador(const std::string& v);
  std::string Restricoes() const;
  void SetRestricoes(const std::string& v);
  // One parameter per line; the setter copies the lines.
  std::vector<std::string> ParametrosAdicionais() const;
  void SetParametrosAdicionais(const std::vector<std::string>& linhas);
  // Preset answers "code=value" (Windows-1252), keyed by the library's field
  // code. Emptied by FinalizarTransacao only.
  std::vector<std::string>& Respostas() { return fRespostas; }
  const std::vector<std::string>& Respostas() const { return fRespostas; }
  // The value of the first line for a code; empty when there is none.
  std::string Resposta(int codigo) const;
  // Replaces (or adds) the line of a code; an empty value deletes it.
  void SetResposta(int codigo, const std::string& valor);

  int OperacaoATV() const { return fOperacaoATV; }
  void SetOperacaoATV(int v) { fOperacaoATV = v; }
  int OperacaoADM() const { return fOperacaoADM; }
  void SetOperacaoADM(int v) { fOperacaoADM = v; }
  int OperacaoCRT() const { return fOperacaoCRT; }
  // The library's result of the last function that failed (AvaliaErro), 0
  // while the function in progress has not failed.
  int UltimoSTS() const { return fUltimoSTS; }
  void SetOperacaoCRT(int v) { fOperacaoCRT = v; }
  // The moment the next function starts at, as its caller journaled it: its
  // fiscal document (seconds since midnight), date and time come from it.
  // Used once; without it the function starts at "now".
  void SetInicioFiscal(TDateTime when) { fInicioFiscal = when; }
  int OperacaoCHQ() const { return fOperacaoCHQ; }
  void SetOperacaoCHQ(int v) { fOperacaoCHQ = v; }
  int OperacaoCNC() const { return fOperacaoCNC; }
  void SetOperacaoCNC(int v) { fOperacaoCNC = v; }
  int OperacaoReImpressao() const { return fOperacaoReImpressao; }
  void SetOperacaoReImpressao(int v) { fOperacaoReImpressao = v; }

  // The transaction a cancellation started with CRT refers to: while
  // CancelandoTransacaoTEF is set, the loop answers the library's questions
  // for its NSU (516), date (515) and amount (146) from these.
  const std::string& CancelandoTransacaoNSU() const { return FCancelandoTransacaoNSU; }
  void SetCancelandoTransacaoNSU(const std::string& v) { FCancelandoTransacaoNSU = v; }
  TDateTime CancelandoTransacaoDATA() const { return FCancelandoTransacaoDATA; }
  void SetCancelandoTransacaoDATA(TDateTime v) { FCancelandoTransacaoDATA = v; }
  Currency CancelandoTransacaoVALOR() const { return FCancelandoTransacaoVALOR; }
  void SetCancelandoTransacaoVALOR(Currency v) { FCancelandoTransacaoVALOR = v; }
  bool CancelandoTransacaoTEF() const { return FCancelandoTransacaoTEF; }
  void SetCancelandoTransacaoTEF(bool v) { FCancelandoTransacaoTEF = v; }

  // The first hash (field 800) the library returned in this driver's life.
  const std::string& CodigoHASH() const { return FCodigoHASH; }
  // No modal dialogs; messages go through the facade (the service sets it).
  bool ModoServico() const { return FTEFModoServico; }
  void SetModoServico(bool v) { FTEFModoServico = v; }

  // State of the last function (read by tests and hosts).
  bool IniciouRequisicao() const { return fIniciouRequisicao; }
  bool Reimpressao() const { return fReimpressao; }
  bool Devolucao() const { return fDevolucao; }
  // True while the library's entry points are bound.
  bool DLLCarregada() const;
  // The path the library is loaded from (PathDLL rule).
  std::string CaminhoDLL() const;
  // The additional-parameter text sent with the configuration (Windows-1252).
  std::string TextoParametrosAdicionais() const;

  // ---- overrides of the base ----
  void SetNumVias(int Value) override;
  void ProcessarResposta() override;
  bool ProcessarRespostaPagamento(const std::string& IndiceFPG_ECF, Currency Valor) override;
  void VerificaRequisicaoIniciada() override;
  void Inicializar() override;
  void DesInicializar() override;
  int LerTrilha3(std::string& AResposta) override;
  int LerCartaoSeguro() override;
  void AtivarGP() override;
  void VerificaAtivo() override {}
  void ATV() override;
  bool ADM() override;
  bool CRT(Currency Valor, const std::string& IndiceFPG_ECF, const std::string& NumeroCartao,
           const std::string& DataVencimento, const std::string& CVV, const std::string& QtdParcela,
           const std::string& DocumentoVinculado, int Moeda) override;
  bool CHQ(Currency Valor, const std::string& IndiceFPG_ECF, const std::string& DocumentoVinculado,
           const std::string& CMC7, char TipoPessoa, const std::string& DocumentoPessoa, TDateTime DataCheque,
           const std::string& Banco, const std::string& Agencia, const std::string& AgenciaDC,
           const std::string& Conta, const std::string& ContaDC, const std::string& Cheque,
           const std::string& ChequeDC, const std::string& Compensacao) override;
  void NCN(const std::string& Rede, const std::string& NSU, const std::string& Finalizacao, Currency Valor,
           const std::string& DocumentoVinculado) override;
  void CNF(const std::string& Rede, const std::string& NSU, const std::string& Finalizacao,
           const std::string& DocumentoVinculado) override;
  bool CNC(const std::string& Rede, const std::string& NSU, TDateTime DataHoraTransacao, Currency Valor) override;
  void FinalizarTransacao(bool Confirma, const std::string& DocumentoVinculado) override;

  // ---- PIN pad (need the library bound, not configured) ----
  int DefineMensagemPermanentePinPad(const std::string& Mensagem);
  // "PINPAD conectado com sucesso...", "Nenhum PINPAD conectado...",
  // "Erro na DLL ou arquivo .INI do PINPAD", or empty for any other answer.
  std::string VerificarPresencaPinPad();
  int ObtemQuantidadeTransacoesPendentes(TDateTime Data, const std::string& CupomFiscal);
  // Settling outside any function: the library's count of what is pending
  // for a fiscal document and date (yyyymmdd), and its confirmation or undo
  // of it; each returns the library's own answer.
  int QuantidadePendente(const std::string& Data, const std::string& CupomFiscal);
  int FinalizarPendente(bool Confirma, const std::string& CupomFiscal, const std::string& Data,
                        const std::string& Hora);

  // ---- the function loop ----
  // Starts a library function; returns 10000 (run the loop), 0 or a failure.
  int IniciarFuncaoInterativa(int Modalidade, const std::string& Header, Currency Valor,
                              const std::string& Documento, const std::string& Restricoes);
  // Runs the command loop until the library returns a final result.
  int ContinuarFuncaoInterativa(bool LerIDAmigo, const std::string& NumeroCartao,
                                const std::string& DataVencimento, const std::string& CVV,
                                const std::string& QtdParcela);
  // Shows the operator message of a failure code.
  void AvaliaErro(int STS);

  // "@" and "/n" become CR LF.
  static std::string FormatarMensagemTEF(const std::string& texto);

 private:
  std::optional<TDateTime> fInicioFiscal;
  struct EstadoLoop;
  void CarregarDLL();
  template <class F>
  void CarregarFuncao(const char* Nome, F& Campo);
  void DescarregarDLL();
  void LimparEntradas();
  // Throws "Erro ao iniciar \"TEF\"" when the entry point is not bound.
  void VerificaEntrada(bool ligada) const;
  void TratarComando(EstadoLoop& s);
  // A handler failed in the middle of a function: the library is told to
  // cancel it (nothing more is asked of the handlers), so no function is
  // left half-way for the next one.
  void AbandonarFuncao(EstadoLoop& s);
  void ColetarCampo(EstadoLoop& s);
  void ColetarCheque(EstadoLoop& s);
  void ColetarValor(EstadoLoop& s);
  void ExibirMenu(EstadoLoop& s);
  void ArmazenarResultado(EstadoLoop& s);
  // Event calls: an unassigned event is "no answer".
  void EventoObtemCampo(EstadoLoop& s, TKaCliSiTefCliSiTefOperacaoCampo Operacao, int TipoCampo);
  void LimparMensagens();
  TKaCliSiTefRespCliSiTef& RespCliSiTef();
  int Executar(int Modalidade, const std::string& Header, Currency Valor, const std::string& Documento,
               const std::string& Restricoes, const std::string& NumeroCartao, const std::string& DataVencimento,
               const std::string& CVV, const std::string& QtdParcela);

  bool fIniciouRequisicao = false;
  bool fReimpressao = false;
  bool fDevolucao = false;
  std::string fCodigoLoja, fEnderecoIP, fNumeroTerminal;  // Windows-1252
  int fUltimoSTS = 0;
  int fOperacaoADM = 110, fOperacaoATV = 111, fOperacaoCHQ = 1, fOperacaoCNC = 200, fOperacaoCRT = 0,
      fOperacaoReImpressao = 112;
  std::string fOperador;                       // Windows-1252
  std::vector<std::string> fParametrosAdicionais;  // Windows-1252
  std::vector<std::string> fRespostas;             // Windows-1252
  std::string fRestricoes;                     // Windows-1252
  std::string fPathDLL;
  std::string fNomeDLL;

  TConfiguraIntSiTefInterativoEx xConfiguraIntSiTefInterativoEx = nullptr;
  TIniciaFuncaoSiTefInterativo xIniciaFuncaoSiTefInterativo = nullptr;
  TLeTrilha3 xLeTrilha3 = nullptr;
  TLeCartaoSeguro xLeCartaoSeguro = nullptr;
  TLeCartaoDiretoSeguro xLeCartaoDiretoSeguro = nullptr;
  TLeCartaoDiretoEx xLeCartaoDiretoEx = nullptr;
  TContinuaFuncaoSiTefInterativo xContinuaFuncaoSiTefInterativo = nullptr;
  TFinalizaFuncaoSiTefInterativo xFinalizaFuncaoSiTefInterativo = nullptr;
  TFinalizaTransacaoSiTefInterativo xFinalizaTransacaoSiTefInterativo = nullptr;
  TEscreveMensagemPermanentePinPad xEscreveMensagemPermanentePinPad = nullptr;
  TObtemQuantidadeTransacoesPendentes xObtemQuantidadeTransacoesPendentes = nullptr;
  TVerificaPresencaPinPad xVerificaPresencaPinPad = nullptr;

  std::string FCancelandoTransacaoNSU;
  TDateTime FCancelandoTransacaoDATA = 0;
  Currency FCancelandoTransacaoVALOR;
  bool FCancelandoTransacaoTEF = false;
  std::string FCodigoHASH;
  bool FTEFModoServico = false;
};

// Lines of a text as a string list takes them: CR, LF or CR LF end a line, a
// final line break adds no empty line, a NUL ends the text.
std::vector<std::string> DividirLinhas(const std::string& texto);

// The facade's CliSiTef driver as its own class; null when the facade holds
// another driver for gpCliSiTef (tests register fakes).
TKaCliSiTefCliSiTef* DriverCliSiTef(TKaCliSiTef& facade);

// The factory the facade uses for gpCliSiTef.
std::unique_ptr<TKaCliSiTefClass> CriarDriverCliSiTef(TKaCliSiTef& owner);
// A new, empty CliSiTef response (the response class of gpCliSiTef).
std::unique_ptr<TKaCliSiTefResp> CriarRespostaCliSiTef();

}  // namespace lumora
