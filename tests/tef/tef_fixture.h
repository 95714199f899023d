#pragma once
// Test fixture of the TEF component: a fake driver registered for
// gpCliSiTef, a facade whose events record what they are asked, a manual
// clock that waits move, and a temporary backup folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/numbers.h"
#include "support/test_support.h"
#include "tef/facade/KaCliSiTef.h"
#include "tef/base/KaCliSiTefClass.h"
#include "tef/file_exchange/KaCliSiTefClass_troca.h"

namespace lumora::test {

// A file-exchange response whose receipt copies and texts a test can set.
class TTestResp : public TKaCliSiTefRespTXT {
 public:
  void SetComprovante(std::vector<std::string> via1, std::vector<std::string> via2) {
    fImagemComprovante1aVia = std::move(via1);
    fImagemComprovante2aVia = std::move(via2);
    fQtdLinhasComprovante = static_cast<int>(std::max(fImagemComprovante1aVia.size(), fImagemComprovante2aVia.size()));
  }
  void SetTextos(const std::string& operador, const std::string& cliente) {
    fTextoEspecialOperador = operador;
    fTextoEspecialCliente = cliente;
  }
};

// A driver that talks to nothing: it records the operations it is asked
// for and fails where a test tells it to.
class TFakeDriver : public TKaCliSiTefClassTroca {
 public:
  using TKaCliSiTefClassTroca::CNC;
  using TKaCliSiTefClassTroca::CNF;
  using TKaCliSiTefClassTroca::NCN;

  explicit TFakeDriver(TKaCliSiTef& owner, TKaCliSiTefTipo tipo = gpCliSiTef) : TKaCliSiTefClassTroca(&owner) {
    SetTipo(tipo);
    SetName(tipo == gpCliSiTef ? "CliSiTef" : "Fake" + NomeEnum(tipo));
    SubstituirResp(std::make_unique<TTestResp>());
  }
  TTestResp& TestResp() { return static_cast<TTestResp&>(Resp()); }

  void Inicializar() override {
    chamadas.push_back("Inicializar");
    if (falharInicializar) throw EKaCliSiTefErro("falha de teste ao inicializar");
    SetInicializadoFlag(true);
  }
  void DesInicializar() override {
    chamadas.push_back("DesInicializar");
    TKaCliSiTefClass::DesInicializar();
  }
  void CNF(const std::string& Rede, const std::string& NSU, const std::string&,
           const std::string& DocumentoVinculado) override {
    chamadas.push_back("CNF " + Rede + " " + NSU + " " + DocumentoVinculado);
    if (falharCNF) throw EKaCliSiTefErro("CNF falhou");
  }
  void NCN(const std::string& Rede, const std::string& NSU, const std::string&, Currency,
           const std::string& DocumentoVinculado) override {
    chamadas.push_back("NCN " + Rede + " " + NSU + " " + DocumentoVinculado);
    if (falharNCN) throw EKaCliSiTefErro("NCN falhou");
  }
  bool CNC() override {
    chamadas.push_back("CNC " + Resp().DocumentoVinculado());
    return resultadoCNC;
  }
  void FinalizarTransacao(bool Confirma, const std::string& DocumentoVinculado) override {
    chamadas.push_back(std::string(Confirma ? "Confirma " : "Desfaz ") + DocumentoVinculado);
    if (falharFinalizar) throw EKaCliSiTefErro("FinalizarTransacao falhou");
  }
  bool CRT(Currency Valor, const std::string& IndiceFPG_ECF, const std::string& NumeroCartao, const std::string&,
           const std::string&, const std::string& QtdParcela, const std::string& DocumentoVinculado,
           int Moeda) override {
    chamadas.push_back("CRT " + std::to_string(Valor.Raw()) + " " + IndiceFPG_ECF + " " + NumeroCartao + " " +
                       QtdParcela + " " + DocumentoVinculado + " " + std::to_string(Moeda));
    return true;
  }
  void VerificaRequisicaoIniciada() override {}

  // Lets tests reach the protected helpers.
  void Caixa(const std::string& texto) { ExibirCaixaModal(texto); }

  std::vector<std::string> chamadas;
  bool falharInicializar = false, falharCNF = false, falharNCN = false, falharFinalizar = false;
  bool resultadoCNC = true;
};

class TefFixture : public ::testing::Test {
 protected:
  TefFixture() : clock_(EncodeDateTime({2025, 11, 26, 15, 48, 41, 0})), scoped_(&clock_) {
    previous_ = TKaCliSiTef::RegistrarDriver(
        gpCliSiTef, [](TKaCliSiTef& owner) { return std::make_unique<TFakeDriver>(owner); });
    facade_ = std::make_unique<TKaCliSiTef>();
    f().SetPathBackup(dir_.path() + "TEF");
    f().SetArqLOG(dir_.path() + "tef.log");
    f().OnEsperar = [this](int ms) { clock_.AdvanceMs(ms); };
    AssignRequiredEvents();
  }
  ~TefFixture() override {
    facade_.reset();
    TKaCliSiTef::RegistrarDriver(gpCliSiTef, previous_);
  }

  TKaCliSiTef& f() { return *facade_; }
  TFakeDriver& driver() { return static_cast<TFakeDriver&>(*f().TEFCliSiTef()); }
  std::string LogText() { return ReadFile(dir_.path() + "tef.log"); }

  void AssignRequiredEvents() {
    f().OnExibeMsg = [this](TKaCliSiTefOperacaoMensagem op, const std::string& msg, TModalResult& r) {
      events.push_back("Msg " + NomeEnum(op) + " " + msg);
      if (op == opmYesNo) r = yesNoAnswer;
    };
    f().OnComandaECF = [this](TKaCliSiTefOperacaoECF op, TKaCliSiTefResp*, int& ret) {
      events.push_back("ECF " + NomeEnum(op));
      ret = ecfAnswer;
    };
    f().OnComandaImpressao = [](int&, TKaCliSiTefResp&, bool) {};
    f().OnComandaECFAbreVinculado = [](const std::string&, const std::string&, Currency, int& ret) { ret = 1; };
    f().OnComandaECFImprimeVia = [this](TKaCliSiTefTipoRelatorio tr, int via, const std::vector<std::string>& img,
                                        int& ret) {
      std::string linhas;
      for (const auto& l : img) linhas += (linhas.empty() ? "" : "|") + l;
      events.push_back("Via " + NomeEnum(tr) + " " + std::to_string(via) + " " + linhas);
      ret = viaAnswer;
    };
    f().OnInfoECF = [this](TKaCliSiTefInfoECF op, std::string& ret) {
      if (op == ineEstadoECF && !estados.empty()) {
        ret = estados.front();
        if (estados.size() > 1) estados.erase(estados.begin());
      } else {
        ret = infoAnswer;
      }
    };
  }

  ManualClock clock_;
  ScopedClock scoped_;
  TempDir dir_;
  TKaCliSiTefDriverFactory previous_;
  std::unique_ptr<TKaCliSiTef> facade_;

  std::vector<std::string> events;
  TModalResult yesNoAnswer = mrNo;
  int ecfAnswer = 1;
  int viaAnswer = 1;
  std::vector<std::string> estados{"L"};  // printer states, the last one repeats
  std::string infoAnswer;
};

// A fiscal printer double for the sale-closing paths. It keeps the state of
// a receipt the way a printer does (L free, V selling, P paying, N
// non-fiscal receipt, C linked receipt, G managerial report), accepts a
// command only in the state where a printer would, and records every
// command, question and message in `eventos`, a failed command with
// " falhou" appended. Conectar assigns all printer and message events of a
// facade.
class TImpressoraFiscal {
 public:
  char estado = 'L';
  Currency totalCupom;  // amount of the open receipt
  Currency pago;        // payments registered on it
  // Names of commands that fail (answer 0) the next n times: "opeFechaCupom",
  // "Pagamento", "AbreVinculado", "Via trVinculado", ...
  std::map<std::string, int> falhas;
  // A printer that accepts commands but never changes its state.
  bool travada = false;
  // Answers to the yes/no questions, in order; then `respostaPadrao`.
  std::deque<TModalResult> respostas;
  TModalResult respostaPadrao = mrNo;
  // Overrides of the amount queries (text as the printer gives it).
  std::string subtotal, totalAPagar;
  std::vector<std::string> eventos;
  // Called after each recorded event (tests look at the component then).
  std::function<void(const std::string&)> aoRegistrar;

  void AbrirCupom(double total, char estadoInicial = 'V') {
    estado = estadoInicial;
    totalCupom = Currency::FromDouble(total);
    pago = Currency();
  }
  Currency Restante() const { return totalCupom - pago; }
  int Contar(const std::string& prefixo) const {
    return static_cast<int>(std::count_if(eventos.begin(), eventos.end(),
                                          [&](const std::string& e) { return e.rfind(prefixo, 0) == 0; }));
  }

  void Conectar(TKaCliSiTef& f) {
    f.OnExibeMsg = [this](TKaCliSiTefOperacaoMensagem op, const std::string& msg, TModalResult& r) {
      if (op == opmYesNo) {
        r = respostas.empty() ? respostaPadrao : respostas.front();
        if (!respostas.empty()) respostas.pop_front();
      }
      Registrar("Msg " + NomeEnum(op) + " " + msg);
    };
    f.OnComandaECF = [this](TKaCliSiTefOperacaoECF op, TKaCliSiTefResp*, int& ret) {
      ret = Comando(NomeEnum(op), [&] { return Executar(op); });
    };
    f.OnComandaImpressao = [](int& ret, TKaCliSiTefResp&, bool) { ret = 1; };
    f.OnComandaECFPagamento = [this](const std::string& indice, Currency valor, int& ret) {
      ret = Comando("Pagamento", [&] {
        if (estado != 'P' && estado != 'N') return false;
        if (!travada) pago += valor;
        return true;
      }, " " + indice + " " + FormatCurrency(valor));
    };
    f.OnComandaECFAbreVinculado = [this](const std::string& coo, const std::string& indice, Currency valor, int& ret) {
      ret = Comando("AbreVinculado", [&] { return Mudar('L', 'C'); },
                    " " + coo + " " + indice + " " + FormatCurrency(valor));
    };
    f.OnComandaECFImprimeVia = [this](TKaCliSiTefTipoRelatorio tr, int via, const std::vector<std::string>& img,
                                      int& ret) {
      std::string linhas;
      for (const auto& l : img) linhas += (linhas.empty() ? "" : "|") + l;
      ret = Comando("Via " + NomeEnum(tr), [&] {
        return tr == trVinculado ? estado == 'C' : (estado == 'G' || estado == 'R');
      }, " " + std::to_string(via) + " " + linhas);
    };
    f.OnInfoECF = [this](TKaCliSiTefInfoECF op, std::string& ret) {
      const bool aberto = estado == 'V' || estado == 'P' || estado == 'N';
      const std::string valor = aberto ? FormatCurrency(Restante()) : "0";
      if (op == ineEstadoECF) ret = std::string(1, estado);
      else if (op == ineSubTotal) ret = subtotal.empty() ? valor : subtotal;
      else ret = totalAPagar.empty() ? valor : totalAPagar;
    };
  }

 private:
  void Registrar(const std::string& e) {
    eventos.push_back(e);
    if (aoRegistrar) aoRegistrar(e);
  }
  int Comando(const std::string& nome, const std::function<bool()>& executar, const std::string& detalhe = "") {
    auto falha = falhas.find(nome);
    bool ok = false;
    if (falha != falhas.end() && falha->second > 0) --falha->second;
    else ok = executar();
    Registrar(nome + detalhe + (ok ? "" : " falhou"));
    return ok ? 1 : 0;
  }
  bool Mudar(char de, char para) {
    if (estado != de) return false;
    if (!travada) estado = para;
    return true;
  }
  bool Executar(TKaCliSiTefOperacaoECF op) {
    switch (op) {
      case opeAbreGerencial: return Mudar('L', 'G');
      case opeFechaGerencial: return Mudar('G', 'L') || Mudar('R', 'L');
      case opePulaLinhas: return estado == 'C' || estado == 'G' || estado == 'R';
      case opeSubTotalizaCupom: return Mudar('V', 'P');
      case opeFechaCupom:
        if (estado == 'P' && Restante() > Currency()) return false;
        return Mudar('P', 'L') || Mudar('N', 'L');
      case opeFechaVinculado: return Mudar('C', 'L');
      case opeCancelaCupom:
        if (estado == 'L') return false;
        if (!travada) estado = 'L';
        return true;
      case opeImprimePagamentos: return estado == 'P' || estado == 'N';
    }
    return false;
  }
};

}  // namespace lumora::test
