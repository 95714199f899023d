#pragma once
// Test fixture of the file-exchange mode: a file-exchange driver, a scripted
// TEF manager that answers its request files from a thread of its own, and a
// facade whose waits hand one round to the manager per slice.
//
// The manager is deterministic: each slice of a wait (the facade's
// OnEsperar) moves the manual clock and then lets the manager thread look at
// the exchange folder once, waiting until it has done so. A "late" answer is
// an answer after a number of rounds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/paths.h"
#include "tef_fixture.h"

namespace lumora::test {

// A file-exchange driver: kind, name and exchange folder, nothing else.
class TTrocaDriver : public TKaCliSiTefClassTroca {
 public:
  TTrocaDriver(TKaCliSiTef& owner, TKaCliSiTefTipo tipo, const std::string& nome, const std::string& pasta)
      : TKaCliSiTefClassTroca(&owner) {
    ConfigurarTrocaArquivos(tipo, nome, pasta);
  }
};

// One file the manager writes.
struct TArquivoGP {
  int atraso = 0;               // rounds before it is written
  int deslocamentoId = 0;       // added to the request's identifier
  std::string cabecalho;        // empty: the request's
  bool trailer = true;          // the closing line 999-999
  std::vector<std::string> linhas;  // further lines "NNN-NNN = value"
};

// How the manager answers one request.
struct TRoteiroGP {
  std::optional<TArquivoGP> status = TArquivoGP{};  // nullopt: never acknowledges
  std::vector<TArquivoGP> respostas;  // in turn, each after the previous was taken
};

class TGerenciadorTeste {
 public:
  TGerenciadorTeste(std::string req, std::string sts, std::string resp)
      : req_(std::move(req)), sts_(std::move(sts)), resp_(std::move(resp)), thread_([this] { Executar(); }) {}
  ~TGerenciadorTeste() {
    {
      std::lock_guard<std::mutex> l(mu_);
      parar_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // Queues the answer to the next request with this header. Without one,
  // ADM, CRT, CHQ and CNC get an acknowledgement and an approved response;
  // every other request only the acknowledgement.
  void Roteiro(const std::string& cabecalho, TRoteiroGP r) { roteiros_[cabecalho].push_back(std::move(r)); }

  // One round of the manager; called on the component's thread.
  void Passo() {
    std::unique_lock<std::mutex> l(mu_);
    const uint64_t meu = ++pedido_;
    cv_.notify_all();
    if (!cv_.wait_for(l, std::chrono::seconds(20), [&] { return feito_ >= meu; }))
      throw std::runtime_error("o gerenciador de teste não respondeu");
  }

  // A manager that is not running takes no request. With `ativacao` set,
  // it starts once that file exists; `aguardarAtivacao` makes the next
  // rounds wait (in real time, bounded) for the file, for a program that
  // is being started.
  std::atomic<bool> ativo{true};
  std::string ativacao;
  std::atomic<bool> aguardarAtivacao{false};

  // The request files as the manager found them, in order.
  std::vector<std::string> requisicoes;
  std::vector<std::string> Cabecalhos() const {
    std::vector<std::string> out;
    for (const auto& r : requisicoes) out.push_back(Campo(r, "000-000"));
    return out;
  }
  // The last request with a header; empty when there is none.
  std::string Ultima(const std::string& cabecalho) const {
    for (auto it = requisicoes.rbegin(); it != requisicoes.rend(); ++it)
      if (Campo(*it, "000-000") == cabecalho) return *it;
    return "";
  }
  static std::string Campo(const std::string& texto, const std::string& chave) {
    const size_t p = texto.find(chave + " = ");
    if (p == std::string::npos) return "";
    const size_t inicio = p + chave.size() + 3;
    return texto.substr(inicio, texto.find("\r\n", inicio) - inicio);
  }

 private:
  struct TTrabalho {
    std::string cabecalho;
    int id = 0;
    TRoteiroGP roteiro;
    bool statusFeito = false;
    size_t proxima = 0;
  };

  void Executar() {
    std::unique_lock<std::mutex> l(mu_);
    while (true) {
      cv_.wait(l, [&] { return parar_ || pedido_ != feito_; });
      if (parar_) return;
      const uint64_t alvo = pedido_;
      l.unlock();
      try {
        Rodada();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "gerenciador de teste: " << e.what();
      }
      l.lock();
      feito_ = alvo;
      cv_.notify_all();
    }
  }

  void Rodada() {
    if (!ativo) {
      if (ativacao.empty()) return;
      if (aguardarAtivacao) Eventually([this] { return FileExists(ativacao); }, std::chrono::seconds(10));
      if (!FileExists(ativacao)) return;
      ativo = true;
      aguardarAtivacao = false;
    }
    if (FileExists(req_)) {
      const std::string texto = ReadFile(req_);
      std::remove(req_.c_str());
      requisicoes.push_back(texto);
      TTrabalho t;
      t.cabecalho = Campo(texto, "000-000");
      t.id = std::atoi(Campo(texto, "001-000").c_str());
      auto& fila = roteiros_[t.cabecalho];
      if (!fila.empty()) {
        t.roteiro = std::move(fila.front());
        fila.pop_front();
      } else if (t.cabecalho == "ADM" || t.cabecalho == "CRT" || t.cabecalho == "CHQ" || t.cabecalho == "CNC") {
        t.roteiro.respostas.push_back(TArquivoGP{0, 0, "", true, {"009-000 = 0"}});
      }
      trabalho_ = std::move(t);
      return;  // at most one file per round
    }
    if (!trabalho_) return;
    TTrabalho& t = *trabalho_;
    if (!t.statusFeito) {
      if (!t.roteiro.status) return;
      if (t.roteiro.status->atraso-- > 0) return;
      Gravar(sts_, t, *t.roteiro.status);
      t.statusFeito = true;
      return;
    }
    if (t.proxima >= t.roteiro.respostas.size() || FileExists(resp_)) return;
    TArquivoGP& a = t.roteiro.respostas[t.proxima];
    if (a.atraso-- > 0) return;
    Gravar(resp_, t, a);
    ++t.proxima;
  }

  // Written under another name and moved into place, as a manager does.
  static void Gravar(const std::string& nome, const TTrabalho& t, const TArquivoGP& a) {
    std::string texto = "000-000 = " + (a.cabecalho.empty() ? t.cabecalho : a.cabecalho) + "\r\n";
    texto += "001-000 = " + std::to_string(t.id + a.deslocamentoId) + "\r\n";
    for (const auto& l : a.linhas) texto += l + "\r\n";
    if (a.trailer) texto += "999-999 = 0\r\n";
    WriteFile(nome + ".gp", texto);
    if (std::rename((nome + ".gp").c_str(), nome.c_str()) != 0) throw std::runtime_error("rename " + nome);
  }

  const std::string req_, sts_, resp_;
  std::map<std::string, std::deque<TRoteiroGP>> roteiros_;
  std::optional<TTrabalho> trabalho_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t pedido_ = 0, feito_ = 0;
  bool parar_ = false;
  std::thread thread_;
};

// A facade with the fake CliSiTef driver of TefFixture plus two
// file-exchange drivers (gpTefDial "TefDial", gpTefAuttar "Auttar") in a
// temporary exchange folder, a fiscal printer double and a manager for the
// TefDial driver.
class TrocaFixture : public TefFixture {
 protected:
  TrocaFixture() {
    const std::string pasta = dir_.path() + "troca/";
    prevDial_ = TKaCliSiTef::RegistrarDriver(gpTefDial, [pasta](TKaCliSiTef& o) {
      return std::make_unique<TTrocaDriver>(o, gpTefDial, "TefDial", pasta);
    });
    prevAuttar_ = TKaCliSiTef::RegistrarDriver(gpTefAuttar, [pasta](TKaCliSiTef& o) {
      return std::make_unique<TTrocaDriver>(o, gpTefAuttar, "Auttar", pasta);
    });
    facade_ = std::make_unique<TKaCliSiTef>();
    f().SetPathBackup(dir_.path() + "TEF");
    f().SetArqLOG(dir_.path() + "tef.log");
    f().OnEsperar = [this](int ms) {
      clock_.AdvanceMs(ms);
      for (auto& g : gerenciadores_) g->Passo();
    };
    ecf.Conectar(f());
    f().Identificacao().SetNomeAplicacao("Nimbo XE2");
    f().Identificacao().SetVersaoAplicacao("1.0.12");
    f().Identificacao().SetRazaoSocial("Tornavia transportes");
    gp = Gerenciador(Dial());
  }
  ~TrocaFixture() override {
    facade_.reset();
    gerenciadores_.clear();
    TKaCliSiTef::RegistrarDriver(gpTefDial, prevDial_);
    TKaCliSiTef::RegistrarDriver(gpTefAuttar, prevAuttar_);
  }

  TKaCliSiTefClass& Driver(TKaCliSiTefTipo tipo) {
    for (int i = 0; i < f().Drivers().Count(); ++i)
      if (f().Drivers().Objects(i).Tipo() == tipo) return f().Drivers().Objects(i);
    throw std::runtime_error("sem driver");
  }
  TKaCliSiTefClass& Dial() { return Driver(gpTefDial); }
  TGerenciadorTeste* Gerenciador(TKaCliSiTefClass& d) {
    gerenciadores_.push_back(std::make_unique<TGerenciadorTeste>(d.ArqReq(), d.ArqSTS(), d.ArqResp()));
    return gerenciadores_.back().get();
  }
  // A response of the manager with the usual fields of an approved payment.
  static TArquivoGP Aprovada(std::vector<std::string> extra = {}) {
    TArquivoGP a;
    a.linhas = {"009-000 = 0", "010-000 = REDE1", "012-000 = 123456", "027-000 = FIN1"};
    a.linhas.insert(a.linhas.end(), extra.begin(), extra.end());
    return a;
  }

  TImpressoraFiscal ecf;
  TGerenciadorTeste* gp = nullptr;

 private:
  TKaCliSiTefDriverFactory prevDial_, prevAuttar_;
  std::vector<std::unique_ptr<TGerenciadorTeste>> gerenciadores_;
};

}  // namespace lumora::test
