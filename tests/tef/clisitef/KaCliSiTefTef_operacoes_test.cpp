// Whole TEF functions through the facade, the CliSiTef driver and the real
// stand-in library (its own dialogues and test authoriser, no script): the
// way the service runs payments, cancellations and reprints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "clisitef_fixture.h"
#include "platform/codepage.h"

namespace lumora::test {
namespace {

class CliSiTefStandInTest : public CliSiTefTest {
 protected:
  void SetUp() override {
    Inicializar();
    // The service's result handler: looks at the new response, then
    // confirms it with the request number.
    f().OnDepoisConfirmarTransacoes = [this](TKaCliSiTefRespostasPendentes& p) {
      TKaCliSiTefResp& r = p.Objects(p.Count() - 1);
      aprovadas.push_back(CriarRespostaPorTipo(gpCliSiTef));
      aprovadas.back()->Assign(r);
      confirmadas.push_back(f().ConfirmarTransacao(true, AnsiToUtf8(r.DocumentoVinculado())));
      p.Clear();
    };
  }
  // Starts the next operation one second later, so each gets its own
  // request number.
  bool Crt(int operacao, double valor, const std::string& parcelas = "00") {
    clock_.AdvanceMs(1000);
    d().SetOperacaoCRT(operacao);
    return f().CRT(valor, "02", "1", 0, "", "", "", parcelas);
  }
  int Pendentes() { return d().ObtemQuantidadeTransacoesPendentes(EncodeDate(2025, 11, 26), ""); }
  bool Houve(const std::string& evento) const {
    return std::find(events.begin(), events.end(), evento) != events.end();
  }
  bool HouvePrefixo(const std::string& prefixo) const {
    for (const auto& e : events)
      if (e.rfind(prefixo, 0) == 0) return true;
    return false;
  }

  std::vector<std::unique_ptr<TKaCliSiTefResp>> aprovadas;
  std::vector<bool> confirmadas;
};

TEST_F(CliSiTefStandInTest, ApprovedCreditPaymentInInstalments) {
  menus = {1};  // "Parcelado pela Administradora"
  ASSERT_TRUE(Crt(3, 300.00, "03"));
  ASSERT_EQ(aprovadas.size(), 1u);
  EXPECT_EQ(confirmadas, std::vector<bool>{true});
  const TKaCliSiTefResp& r = *aprovadas[0];

  // The card-entry and cash-or-instalments menus were answered by the
  // driver; only the instalment type reached the operator.
  EXPECT_EQ(events.end(), std::find_if(events.begin(), events.end(), [](const std::string& e) {
              return e.find("Magnetico/Chip") != std::string::npos || e.find("A Vista") != std::string::npos;
            }));
  EXPECT_TRUE(Houve("Menu Tipo de parcelamento|1:Parcelado pelo Estabelecimento|2:Parcelado pela Administradora"));
  EXPECT_TRUE(Houve("Aguarda 23|0"));
  EXPECT_FALSE(HouvePrefixo("Campo "));  // the instalment count came from the argument

  EXPECT_TRUE(r.Credito());
  EXPECT_EQ(r.ModalidadePagto(), "0203");
  EXPECT_EQ(r.ParceladoPor(), parcADM);
  EXPECT_EQ(r.TipoOperacao(), opParcelado);
  EXPECT_EQ(r.QtdParcelas(), 3);
  ASSERT_EQ(r.Parcelas().Count(), 3);
  Currency soma;
  for (int i = 0; i < 3; ++i) {
    soma += r.Parcelas().Objects(i).Valor;
    EXPECT_GT(r.Parcelas().Objects(i).Vencimento, 0);
  }
  EXPECT_EQ(soma, Currency::FromCents(30000));
  EXPECT_EQ(r.ValorTotal(), Currency::FromCents(30000));
  EXPECT_EQ(r.IndiceFPG_ECF(), "02");
  EXPECT_EQ(r.Header(), "CRT");
  EXPECT_EQ(r.DocumentoVinculado(), std::to_string(d().IDSeq()));
  EXPECT_FALSE(r.NSU().empty());
  EXPECT_FALSE(r.CodigoAutorizacaoTransacao().empty());
  EXPECT_EQ(r.Rede(), "MASTERCARD");
  EXPECT_NE(r.NumeroCartao().find("1234"), std::string::npos);
  EXPECT_FALSE(r.CodigoHASH().empty());
  EXPECT_GT(r.ImagemComprovante1aVia().size(), 5u);
  EXPECT_GT(r.ImagemComprovante2aVia().size(), 5u);
  EXPECT_GT(r.DataHoraTransacaoComprovante(), 0);
  EXPECT_EQ(f().CodigoNsu(), r.NSU());
  EXPECT_EQ(d().CodigoHASH(), r.CodigoHASH());
  EXPECT_EQ(Pendentes(), 0);  // confirmed
  EXPECT_TRUE(LogHas("CRT -> Result: -1"));
}

TEST_F(CliSiTefStandInTest, DeclinedDebitPayment) {
  EXPECT_FALSE(Crt(2, 10.51));
  EXPECT_TRUE(aprovadas.empty());
  EXPECT_TRUE(Houve("Msg opmExibirMsgOperador Transacao negada: SALDO INSUFICIENTE"));
  EXPECT_EQ(Mensagens().back(), "Msg opmExcept Negada pelo autorizador (51)");
  EXPECT_EQ(Pendentes(), 0);
  EXPECT_TRUE(LogHas("CRT -> Result: 0"));
}

TEST_F(CliSiTefStandInTest, TheOperatorStopsTheWaitForTheCard) {
  interromper = {true};
  EXPECT_FALSE(Crt(2, 10.00));
  EXPECT_EQ(Mensagens().back(), "Msg opmExcept Operação cancelada pelo usuário");
  EXPECT_EQ(Pendentes(), 0);
}

TEST_F(CliSiTefStandInTest, PixWithQrCodeThenItsCancellationAndAReprint) {
  d().SetRestricoes("{DevolveStringQRCode=1}");
  ASSERT_TRUE(Crt(300, 25.00));
  ASSERT_EQ(aprovadas.size(), 1u);
  const TKaCliSiTefResp& pix = *aprovadas[0];
  EXPECT_TRUE(HouvePrefixo("QR 000201"));
  EXPECT_EQ(pix.ModalidadePagto(), "0500");
  EXPECT_FALSE(pix.Credito());
  EXPECT_FALSE(pix.Debito());
  EXPECT_FALSE(pix.NSU().empty());
  EXPECT_EQ(pix.ValorTotal(), Currency::FromCents(2500));

  // Cancellation by NSU, date and amount, answered by the driver itself.
  events.clear();
  d().SetRestricoes("");
  d().SetCancelandoTransacaoTEF(true);
  d().SetCancelandoTransacaoNSU(pix.NSU());
  d().SetCancelandoTransacaoDATA(pix.DataHoraTransacaoComprovante());
  d().SetCancelandoTransacaoVALOR(Currency::FromCents(2500));
  ASSERT_TRUE(Crt(200, 25.00));
  ASSERT_EQ(aprovadas.size(), 2u);
  const TKaCliSiTefResp& cancelamento = *aprovadas[1];
  EXPECT_FALSE(HouvePrefixo("Campo "));
  EXPECT_EQ(cancelamento.NSUTransacaoCancelada(), pix.NSU());
  EXPECT_NE(cancelamento.NSU(), pix.NSU());
  EXPECT_TRUE(d().Devolucao());
  EXPECT_TRUE(Houve("Msg opmOK Transação efetuada com sucesso.\r\nFavor reter o Cupom"));
  EXPECT_EQ(confirmadas, (std::vector<bool>{true, true}));
  EXPECT_EQ(Pendentes(), 0);

  // The same payment cannot be cancelled twice.
  EXPECT_FALSE(Crt(200, 25.00));
  EXPECT_EQ(Mensagens().back(), "Msg opmExcept Negada pelo autorizador (12)");

  // A reprint of the last receipt is handed over but never finalised.
  d().SetCancelandoTransacaoTEF(false);
  std::remove((dir_.path() + "record.txt").c_str());
  ASSERT_TRUE(Crt(113, 1.0, "0"));
  ASSERT_EQ(aprovadas.size(), 3u);
  TKaCliSiTefResp& reimpressao = *aprovadas[2];
  EXPECT_TRUE(d().Reimpressao());
  EXPECT_FALSE(reimpressao.ImagemComprovante1aVia().empty());
  EXPECT_EQ(reimpressao.Conteudo().LeInformacao(56, 0).AsString(), cancelamento.NSU());
  EXPECT_TRUE(Registros("finalize").empty());
}

TEST_F(CliSiTefStandInTest, AdministrativeMenuAndTrackThree) {
  menus = {0};  // "Teste de comunicacao"
  EXPECT_TRUE(f().ADM(gpCliSiTef));
  EXPECT_TRUE(HouvePrefixo("Menu Menu Administrativo|1:Teste de comunicacao"));
  EXPECT_TRUE(Houve("Msg opmExibirMsgOperador Comunicacao com o SiTef OK"));

  std::string nada;
  EXPECT_EQ(d().LerTrilha3(nada), 10000);
  EXPECT_EQ(f().IDAmigo(), "0000012345");
  const auto mensagens = Registros("pinpad-message");
  ASSERT_EQ(mensagens.size(), 2u);
  EXPECT_EQ(mensagens[0][1], "ID Amigo");
  EXPECT_EQ(mensagens[1][1], "** BOA VIAGEM **");
}

}  // namespace
}  // namespace lumora::test
