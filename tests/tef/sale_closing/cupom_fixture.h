#pragma once
// Test fixture of the sale closing: the facade with the fake CliSiTef driver
// of TefFixture, the fiscal printer double, and pending payments built from
// field lines, each with a backup file as a real payment has.
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "tef_fixture.h"

namespace lumora::test {

class CupomFixture : public TefFixture {
 protected:
  CupomFixture() {
    ecf.Conectar(f());
    f().SetGPAtual(gpCliSiTef);
    driver().SetHabilitado(true);  // so that undoing reaches its backups
    ForceDirectories(f().PathBackup());
  }

  // A pending payment to add; the setters chain.
  struct TPendente {
    std::string header = "CRT";
    std::string indice = "01";
    double valor = 10;
    int ordem = 0;
    std::vector<std::string> via1 = {"V1"};
    std::vector<std::string> via2 = {"V2"};
    std::string operador, cliente, autenticacao;
    std::string documento = "123";
    double desconto = 0;

    TPendente& Header(const std::string& v) { header = v; return *this; }
    TPendente& Indice(const std::string& v) { indice = v; return *this; }
    TPendente& Valor(double v) { valor = v; return *this; }
    TPendente& Ordem(int v) { ordem = v; return *this; }
    TPendente& Vias(std::vector<std::string> v1, std::vector<std::string> v2) {
      via1 = std::move(v1);
      via2 = std::move(v2);
      return *this;
    }
    TPendente& Textos(const std::string& op, const std::string& cli) {
      operador = op;
      cliente = cli;
      return *this;
    }
    TPendente& Autenticacao(const std::string& v) { autenticacao = v; return *this; }
    TPendente& Documento(const std::string& v) { documento = v; return *this; }
    TPendente& Desconto(double v) { desconto = v; return *this; }
  };
  static TPendente P() { return TPendente(); }

  // Adds a pending payment; its NSU is its position (1, 2, ...).
  TKaCliSiTefResp& Pendente(const TPendente& p) {
    TKaCliSiTefRespostasPendentes& lista = f().RespostasPendentes();
    const int n = lista.Count() + 1;
    auto r = std::make_unique<TTestResp>();
    TKaCliSiTefArquivo& c = r->Conteudo();
    c.GravaInformacao(0, 0, p.header);
    c.GravaInformacao(2, 0, p.documento);
    TKaCliSiTefInformacao valor;
    valor.SetAsCurrency(Currency::FromDouble(p.valor));
    c.GravaInformacao(3, 0, valor);
    c.GravaInformacao(10, 0, "REDE");
    c.GravaInformacao(12, 0, std::to_string(n));
    c.GravaInformacao(30, 0, Utf8ToAnsi(p.operador));
    c.GravaInformacao(31, 0, Utf8ToAnsi(p.cliente));
    c.GravaInformacao(32, 0, p.autenticacao);
    if (p.desconto != 0) {
      TKaCliSiTefInformacao d;
      d.SetAsCurrency(Currency::FromDouble(p.desconto));
      c.GravaInformacao(709, 0, d);
    }
    r->ConteudoToProperty();
    r->SetComprovante(p.via1, p.via2);
    r->SetTipoGP(gpCliSiTef);
    r->SetIndiceFPG_ECF(p.indice);
    r->SetOrdemPagamento(p.ordem);
    const std::string backup = driver().NomeArquivoBackup(n);
    r->Conteudo().GravarArquivo(backup, false);
    r->SetArqBackup(backup);
    TKaCliSiTefResp& ref = *r;
    lista.Add(std::move(r));
    return ref;
  }

  std::vector<int> Ordens() {
    std::vector<int> out;
    for (int i = 0; i < f().RespostasPendentes().Count(); ++i)
      out.push_back(f().RespostasPendentes().Objects(i).OrdemPagamento());
    return out;
  }
  // The fake driver's confirmations and undos.
  std::vector<std::string> Chamadas(const std::string& prefixo) {
    std::vector<std::string> out;
    for (const auto& c : driver().chamadas)
      if (c.rfind(prefixo, 0) == 0) out.push_back(c);
    return out;
  }

  TImpressoraFiscal ecf;
};

}  // namespace lumora::test
