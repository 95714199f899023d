#pragma once
// The file-exchange mode of the TEF component: a driver that talks to a
// separate TEF manager program through files. The application writes a
// request file, the manager answers with a status file and, for operations
// with a result, a response file (TKaCliSiTefRespTXT). A point of sale with
// an operator uses it; the service never does and does not link this
// library. A driver of this mode overrides nothing: its constructor calls
// ConfigurarTrocaArquivos with its kind and name (and, if they differ from
// the default, the exchange folder and the manager program). Runs on the
// thread that drives the facade, like every driver.
#include <string>

#include "tef/base/KaCliSiTefClass.h"

namespace lumora {

class TKaCliSiTefClassTroca : public TKaCliSiTefClass {
 public:
  using TKaCliSiTefClass::CNC;
  using TKaCliSiTefClass::CNF;
  using TKaCliSiTefClass::NCN;

  explicit TKaCliSiTefClassTroca(TKaCliSiTef* AOwner) : TKaCliSiTefClass(AOwner) {}

  // The default exchange folder of a file-exchange driver: the install
  // tree's TEF folder + "/troca/" + nome + "/".
  static std::string PastaTrocaPadrao(const std::string& nome);

  void IniciarRequisicao(const std::string& Header, int ID) override;
  void GravarIdentificacaoAutomacao() override;
  void FinalizarRequisicao() override;
  bool RespostaValida() override;
  void LerRespostaRequisicao() override;
  void FinalizarResposta(bool ApagarResposta) override;
  void ProcessarResposta() override;
  bool ProcessarRespostaPagamento(const std::string& IndiceFPG_ECF, Currency Valor) override;
  void Inicializar() override;
  void VerificaAtivo() override;
  void AtivarGP() override;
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
  bool CNC() override;
  bool CNC(const std::string& Rede, const std::string& NSU, TDateTime DataHoraTransacao, Currency Valor) override;
  void CNF(const std::string& Rede, const std::string& NSU, const std::string& Finalizacao,
           const std::string& DocumentoVinculado) override;
  void NCN(const std::string& Rede, const std::string& NSU, const std::string& Finalizacao, Currency Valor,
           const std::string& DocumentoVinculado) override;

 protected:
  // Makes this driver a file-exchange driver: its kind, its name, the
  // response class TKaCliSiTefRespTXT and the exchange files in Pasta
  // (empty: PastaTrocaPadrao(nome)): Pasta/req/<nome>.tmp while the request
  // is written, Pasta/req/<nome>.001 the request, Pasta/resp/<nome>.sts the
  // status and Pasta/resp/<nome>.001 the response. GPExe is the manager
  // program that AtivarGP starts (empty: none is started).
  void ConfigurarTrocaArquivos(TKaCliSiTefTipo tipo, const std::string& nome, const std::string& Pasta = "",
                               const std::string& GPExe = "");

 private:
  // Waits for a file of the manager in slices of the facade's EsperaSleep
  // (see the .cpp for the bounds).
  bool EsperarArquivoSTS();
  bool EsperarArquivoResposta(bool& Interrompido);
  void FinalizarEspera(const std::string& arquivo);
  void CriarPastasTroca() const;
};

}  // namespace lumora
