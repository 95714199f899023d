#pragma once
// Unit KaCliSiTefClass: field lines, records, exceptions and the base TEF
// driver TKaCliSiTefClass.
//
// TKaCliSiTefClass is the abstract driver. The facade TKaCliSiTef owns its
// drivers and forwards every TEF operation to the current one. An operation
// a driver does not override is refused (EKaCliSiTefErro). The base holds
// the driver's request and response records and the machinery that does not
// depend on how a driver reaches its TEF manager: the driver log, backup
// copies of responses, report printing through the facade's printer events,
// recovery of transactions an interrupted run left behind, and the amount
// checks of a payment. A driver runs on the thread that drives the facade;
// only its log writer is safe to share between threads.
//
// Writing a driver (the CliSiTef driver is one):
//  - derive, call SetTipo and SetName in the constructor, replace the
//    response with SubstituirResp when the driver has its own response class;
//  - override the operations of its kind (Inicializar, DesInicializar, ATV,
//    ADM, CRT, CHQ, the argument forms of NCN, CNF and CNC, ...). NCN, CNF and
//    CNC are overloaded: add `using TKaCliSiTefClass::NCN;` (and CNF, CNC)
//    so the forms without arguments stay visible;
//  - register a factory with TKaCliSiTef::RegistrarDriver for its kind, from
//    the source file that defines the driver's constructor.
// A file-exchange driver (a separate TEF manager program answering request
// files with status and response files) derives from TKaCliSiTefClassTroca
// (file_exchange/, a library of its own that the service does not link).
// Strings: record data and the driver operations' arguments are
// Windows-1252; texts handed to the facade (messages, logs) are UTF-8.
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tef/base/KaCliSiTefBase.h"
#include "tef/base/KaCliSiTefClass_arquivo.h"
#include "tef/base/KaCliSiTefClass_records.h"
#include "tef/base/KaCliSiTefClass_types.h"

namespace lumora {

class TKaCliSiTef;

// Appends one line "-- dd/mm hh:nn:ss:zzz - text" (CR LF, Windows-1252) to a
// log file. Writers inside the process are serialised and the file is locked
// while the line is written; every failure is swallowed. No-op for an empty
// path.
void GravaLogTEF(const std::string& arquivo, const std::string& texto_utf8);

class TKaCliSiTefClass {
 public:
  // Throws EKaCliSiTefErro when there is no owner.
  explicit TKaCliSiTefClass(TKaCliSiTef* AOwner);
  virtual ~TKaCliSiTefClass();
  TKaCliSiTefClass(const TKaCliSiTefClass&) = delete;
  TKaCliSiTefClass& operator=(const TKaCliSiTefClass&) = delete;

  TKaCliSiTef& Owner() const { return *fOwner; }
  const std::string& Name() const { return fName; }
  void SetName(const std::string& v) { fName = v; }

  const std::string& ArqLOG() const { return fArqLOG; }
  void SetArqLOG(const std::string& v) { fArqLOG = v; }
  const std::string& ArqReq() const { return fArqReq; }
  void SetArqReq(const std::string& v);
  const std::string& ArqTmp() const { return fArqTmp; }
  void SetArqTmp(const std::string& v);
  const std::string& ArqResp() const { return fArqResp; }
  void SetArqResp(const std::string& v);
  const std::string& ArqSTS() const { return fArqSTS; }
  void SetArqSTS(const std::string& v);
  const std::string& GPExeName() const { return fGPExeName; }
  void SetGPExeName(const std::string& v);
  bool AutoAtivarGP() const { return fAutoAtivarGP; }
  void SetAutoAtivarGP(bool v) { fAutoAtivarGP = v; }
  int EsperaSTS() const { return fEsperaSTS; }
  void SetEsperaSTS(int v) { fEsperaSTS = v; }
  bool Habilitado() const { return fHabilitado; }
  void SetHabilitado(bool v) { fHabilitado = v; }
  bool SalvarArquivoBackup() const { return fpSalvarArquivoBackup; }
  void SetSalvarArquivoBackup(bool v) { fpSalvarArquivoBackup = v; }

  // Property Inicializado: writing true runs Inicializar, false DesInicializar.
  bool Inicializado() const { return fpInicializado; }
  void SetInicializado(bool v);

  TKaCliSiTefReq& Req() { return *fpReq; }
  TKaCliSiTefResp& Resp() { return *fpResp; }
  TKaCliSiTefTipo Tipo() const { return fpTipo; }
  int NumVias() const { return fpNumVias; }
  bool AguardandoResposta() const { return fpAguardandoResposta; }
  int IDSeq() const { return fpIDSeq; }

  // Writes a line to the driver log (ArqLOG); never throws. GravaLog takes
  // UTF-8, GravaLogAnsi Windows-1252 (record and library text).
  void GravaLog(const std::string& texto) const;
  void GravaLogAnsi(const std::string& texto) const;
  // Throws EKaCliSiTefGPNaoInicializado when the driver is not initialised.
  void VerificaInicializado() const;

  // ---- virtual operations, in slot order ----
  virtual void SetNumVias(int Value);
  virtual void IniciarRequisicao(const std::string& Header, int ID);
  virtual void GravarIdentificacaoAutomacao();
  virtual void FinalizarRequisicao();
  virtual bool RespostaValida();
  virtual void LerRespostaRequisicao();
  virtual void FinalizarResposta(bool ApagarResposta);
  // Writes the current response to a new backup file (temporary name, flush,
  // then the first free name NNN); throws EKaCliSiTefArquivo when all 999
  // names are taken.
  virtual void CopiarResposta(std::string& NomeArquivo);
  virtual void ProcessarResposta();
  virtual bool ProcessarRespostaPagamento(const std::string& IndiceFPG_ECF, Currency Valor);
  virtual void VerificaRequisicaoIniciada();
  virtual void ImprimirRelatorio();
  virtual void ConfirmarTransacoesBackup();
  virtual void VerificaValorPagamento(Currency Valor);
  virtual void Inicializar();
  virtual void DesInicializar();
  virtual int LerTrilha3(std::string& AResposta);
  virtual int LerCartaoSeguro();
  virtual void AtivarGP();
  virtual void VerificaAtivo();
  virtual void CancelarTransacoesPendentesClass();
  virtual void ConfirmarTransacoesAnteriores();
  virtual void ATV();
  virtual bool ADM();
  virtual bool CRT(Currency Valor, const std::string& IndiceFPG_ECF, const std::string& NumeroCartao,
                   const std::string& DataVencimento, const std::string& CVV, const std::string& QtdParcela,
                   const std::string& DocumentoVinculado, int Moeda);
  virtual bool CHQ(Currency Valor, const std::string& IndiceFPG_ECF, const std::string& DocumentoVinculado,
                   const std::string& CMC7, char TipoPessoa, const std::string& DocumentoPessoa, TDateTime DataCheque,
                   const std::string& Banco, const std::string& Agencia, const std::string& AgenciaDC,
                   const std::string& Conta, const std::string& ContaDC, const std::string& Cheque,
                   const std::string& ChequeDC, const std::string& Compensacao);
  virtual void NCN();
  virtual void NCN(const std::string& Rede, const std::string& NSU, const std::string& Finalizacao, Currency Valor,
                   const std::string& DocumentoVinculado);
  virtual void CNF();
  virtual void CNF(const std::string& Rede, const std::string& NSU, const std::string& Finalizacao,
                   const std::string& DocumentoVinculado);
  virtual bool CNC();
  virtual bool CNC(const std::string& Rede, const std::string& NSU, TDateTime DataHoraTransacao, Currency Valor);

  // Confirms or undoes the last transaction of a library driver; the facade's
  // ConfirmarTransacao calls it. The base has none.
  virtual void FinalizarTransacao(bool Confirma, const std::string& DocumentoVinculado);

  // Backup files of this driver in the facade's backup folder, in name order.
  std::vector<std::string> ArquivosBackup() const;
  std::string NomeArquivoBackup(int Numero) const;

  // Deletion rule: nothing for an empty name; EKaCliSiTefArquivo when the
  // file still exists after the deletion.
  static void ApagarArquivo(const std::string& nome);

 protected:
  void SetTipo(TKaCliSiTefTipo v) { fpTipo = v; }
  void SetAguardandoResposta(bool v) { fpAguardandoResposta = v; }
  void SetInicializadoFlag(bool v) { fpInicializado = v; }
  void SetIDSeq(int v) { fpIDSeq = v; }
  void SetNumViasFlag(int v) { fpNumVias = v; }
  // Replaces the response record by one of the driver's own class.
  void SubstituirResp(std::unique_ptr<TKaCliSiTefResp> resp);
  // The stand-in of a modal message box: a line in the driver log and the
  // facade's OnCaixaMensagemModal hook.
  void ExibirCaixaModal(const std::string& texto) const;
  // Raises EKaCliSiTefErro for an operation this driver does not offer.
  [[noreturn]] void NaoSuportado(const std::string& operacao) const;

 private:
  bool ImprimirRelatorioTentativa(bool& mensagensExibidas);
  void EsperarCincoSegundos(int64_t inicio_ms) const;

 protected:
  // The state a driver's operations work on (the file-exchange mode reads
  // and writes it directly).
  TKaCliSiTef* fOwner;
  std::string fName;
  std::string fArqLOG, fArqReq, fArqTmp, fArqResp, fArqSTS;
  bool fAutoAtivarGP = true;
  int fEsperaSTS = 7;
  std::string fGPExeName;
  bool fHabilitado = false;
  bool fpInicializado = false;
  std::unique_ptr<TKaCliSiTefReq> fpReq;
  std::unique_ptr<TKaCliSiTefResp> fpResp;
  TKaCliSiTefTipo fpTipo = gpNenhum;
  int fpIDSeq = 0;
  int fpNumVias = 2;
  bool fpAguardandoResposta = false;
  bool fpSalvarArquivoBackup = true;
  // Manager programs this driver started; a program still running when the
  // driver is destroyed is stopped with it, one that ended is reaped.
  std::vector<TChildProcess> fProcessosGP;
};

// Owning list of drivers.
class TKaCliSiTefClassList {
 public:
  int Add(std::unique_ptr<TKaCliSiTefClass> obj);
  // Throw std::out_of_range for an index outside the list.
  TKaCliSiTefClass& Objects(int Index) const;
  void SetObjects(int Index, std::unique_ptr<TKaCliSiTefClass> obj);
  int Count() const { return static_cast<int>(fItens.size()); }
  void Clear() { fItens.clear(); }

 private:
  std::vector<std::unique_ptr<TKaCliSiTefClass>> fItens;
};

}  // namespace lumora
