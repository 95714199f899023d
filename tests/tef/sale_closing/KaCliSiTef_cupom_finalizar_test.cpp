// Closing the fiscal receipt of a sale: grouping of the TEF payments,
// subtotal, registration of the payments and the close, from each printer
// state, with printer failures and the operator's answers.
#include <gtest/gtest.h>

#include "cupom_fixture.h"

namespace lumora::test {
namespace {

using CupomFinalizarTest = CupomFixture;

const std::string kPergunta = "Msg opmYesNo Impressora não responde\r\nDeseja imprimir novamente ?";

// Each case fills the pending list, groups it and compares the groups as "indice ordem total"
// strings. For example, the first case sums the two "01" responses (10 + 2.5 = 12,50) into one
// group, and the single "02" response gives 5,00.
TEST_F(CupomFinalizarTest, GroupsByPaymentFormAndOrder) {
  struct Entrada {
    std::string indice;
    int ordem;
    double valor;
  };
  struct Caso {
    std::vector<Entrada> respostas;
    std::vector<std::string> grupos;  // "indice ordem total"
  };
  // The groups come out sorted by order. In the third case, B and D keep their sequence at order
  // 0, and A forms two groups, at order 0 and order 1.
  const std::vector<Caso> casos = {
      {{{"01", 0, 10}, {"02", 0, 5}, {"01", 0, 2.5}}, {"01 0 12,50", "02 0 5,00"}},
      {{{"A", 2, 1}, {"B", 1, 1}}, {"B 1 1,00", "A 2 1,00"}},
      // Equal orders keep their sequence; one form in two orders is two groups.
      {{{"A", 1, 1}, {"B", 0, 1}, {"C", 1, 1}, {"D", 0, 1}, {"A", 0, 3}},
       {"B 0 1,00", "D 0 1,00", "A 0 3,00", "A 1 1,00", "C 1 1,00"}},
      {{}, {}},
  };
  for (const auto& c : casos) {
    // Responses stay in the fixture across loop iterations, so each case starts from an empty
    // list.
    f().RespostasPendentes().Clear();
    for (const auto& e : c.respostas) Pendente(P().Indice(e.indice).Valor(e.valor).Ordem(e.ordem));
    // The array starts with a stale group "velho". No expected list contains it, so
    // AgruparRespostasPendentes must replace the array's contents rather than append to them.
    TKaCliSiTefArrayGrupoRespostasPendentes grupos{{"velho", 7, Currency::FromDouble(1)}};
    f().AgruparRespostasPendentes(grupos);
    std::vector<std::string> obtidos;
    for (const auto& g : grupos)
      obtidos.push_back(g.IndiceFPG_ECF + " " + std::to_string(g.OrdemPagamento) + " " + FormatCurrency(g.Total));
    EXPECT_EQ(obtidos, c.grupos);
  }
}

// With no OnComandaECFSubtotaliza handler, the printer gets opeSubTotalizaCupom. With a handler,
// the handler receives the responses' discount and the printer goes straight to
// opeImprimePagamentos.
TEST_F(CupomFinalizarTest, FromSellingItems) {
  struct Caso {
    bool handlerSubtotal;
    std::vector<std::string> inicio;
  };
  for (const Caso& c : {Caso{false, {"opeSubTotalizaCupom"}}, Caso{true, {"Subtotaliza -1,50", "opeImprimePagamentos"}}}) {
    SCOPED_TRACE(c.handlerSubtotal);
    f().RespostasPendentes().Clear();
    ecf.eventos.clear();
    if (c.handlerSubtotal) {
      // The handler takes the printer's place: it records the discount, moves the double to the
      // paying state 'P' and sets r to 1. The expected events show no opeSubTotalizaCupom after
      // this.
      f().OnComandaECFSubtotaliza = [this](Currency desconto, int& r) {
        ecf.eventos.push_back("Subtotaliza " + FormatCurrency(desconto));
        ecf.estado = 'P';
        r = 1;
      };
    }
    // The 17.50 is the sum of the three responses below (10 + 5 + 2.5).
    ecf.AbrirCupom(17.50, 'V');
    Pendente(P().Indice("01").Valor(10).Desconto(1.5));
    Pendente(P().Indice("02").Valor(5));
    Pendente(P().Indice("01").Valor(2.5));
    f().FinalizarCupom(false);

    std::vector<std::string> esperado = c.inicio;
    esperado.insert(esperado.end(), {"Pagamento 01 12,50", "Pagamento 02 5,00", "opeFechaCupom"});
    EXPECT_EQ(ecf.eventos, esperado);
    // Both "01" responses share order 1 and "02" gets order 2, one order per payment registered.
    EXPECT_EQ(Ordens(), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(ecf.estado, 'L');
    // Closing the receipt neither confirms the responses nor drops them.
    EXPECT_EQ(f().RespostasPendentes().Count(), 3);
  }
}

TEST_F(CupomFinalizarTest, FromPaying) {
  struct Caso {
    bool autoPagamento;
    std::vector<std::string> eventos;
  };
  // With automatic payment, only the close is sent, because the amount was registered when the
  // payment was approved.
  for (const Caso& c : {Caso{false, {"Pagamento 01 10,00", "opeFechaCupom"}}, Caso{true, {"opeFechaCupom"}}}) {
    SCOPED_TRACE(c.autoPagamento);
    f().RespostasPendentes().Clear();
    ecf.eventos.clear();
    ecf.AbrirCupom(10, 'P');
    f().SetAutoEfetuarPagamento(c.autoPagamento);
    // Registered at approval when the payments go to the printer at once.
    if (c.autoPagamento) ecf.pago = Currency::FromDouble(10);
    // The automatic case must keep its order 2 unchanged. The other case's order 0 is replaced by
    // 1 when its payment is registered.
    Pendente(P().Ordem(c.autoPagamento ? 2 : 0));
    f().FinalizarCupom(false);
    EXPECT_EQ(ecf.eventos, c.eventos);
    EXPECT_EQ(Ordens(), std::vector<int>{c.autoPagamento ? 2 : 1});
  }
}

// In state 'N', the failed subtotal is not shown to the operator. Payment and close still run, and
// the printer ends free.
TEST_F(CupomFinalizarTest, FromNonFiscalReceiptTheFirstStepsFailQuietly) {
  ecf.AbrirCupom(10, 'N');
  Pendente(P());
  f().FinalizarCupom(false);
  EXPECT_EQ(ecf.eventos,
            (std::vector<std::string>{"opeSubTotalizaCupom falhou", "Pagamento 01 10,00", "opeFechaCupom"}));
  EXPECT_EQ(ecf.estado, 'L');
}

TEST_F(CupomFinalizarTest, FromNonFiscalReceiptAFailingCloseReachesTheOperator) {
  ecf.AbrirCupom(10, 'N');
  // Two failures: the first is used up by the close of the payment step. The second hits the close
  // of state N, which asks the operator.
  ecf.falhas["opeFechaCupom"] = 2;
  Pendente(P());
  f().FinalizarCupom(false);
  // The close of the payment step fails quietly, the close of state N not.
  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{"opeSubTotalizaCupom falhou", "Pagamento 01 10,00",
                                                   "opeFechaCupom falhou", "opeFechaCupom falhou", kPergunta,
                                                   "opeCancelaCupom"}));
  // No answer is queued in ecf.respostas, and the receipt ends cancelled with its one response
  // undone.
  EXPECT_EQ(Chamadas("NCN"), std::vector<std::string>{"NCN REDE 1 123"});
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
}

TEST_F(CupomFinalizarTest, FreePrinterOnlyLogs) {
  struct Caso {
    bool desbloquear;
    std::string linha;
  };
  // The pending list is not cleared between the two runs, so two responses remain at the end.
  for (const Caso& c : {Caso{false, "- FinalizarCupom\r\n"}, Caso{true, "- FinalizarCupom, DesbloquearMouseTecladoNoTermino\r\n"}}) {
    Pendente(P());
    f().FinalizarCupom(c.desbloquear);
    EXPECT_NE(LogText().find(c.linha), std::string::npos) << c.linha;
  }
  EXPECT_TRUE(ecf.eventos.empty());
  // With the printer free, FinalizarCupom gives neither response an order.
  EXPECT_EQ(Ordens(), (std::vector<int>{0, 0}));
}

// A single failure answered yes: the second opeFechaCupom succeeds without a second "Pagamento",
// and the response stays pending.
TEST_F(CupomFinalizarTest, FailingCloseAnsweredYesTriesAgainWithoutPayingTwice) {
  ecf.AbrirCupom(10, 'V');
  ecf.falhas["opeFechaCupom"] = 1;
  ecf.respostas = {mrYes};
  Pendente(P());
  f().FinalizarCupom(true);
  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{"opeSubTotalizaCupom", "Pagamento 01 10,00", "opeFechaCupom falhou",
                                                   kPergunta, "opeFechaCupom"}));
  EXPECT_EQ(ecf.estado, 'L');
  EXPECT_EQ(f().RespostasPendentes().Count(), 1);
  EXPECT_TRUE(Chamadas("NCN").empty());
}

TEST_F(CupomFinalizarTest, FailingCloseAnsweredNoUndoesThePaymentsOutsideServiceMode) {
  for (const bool servico : {false, true}) {
    SCOPED_TRACE(servico);
    f().SetModoServico(servico);
    f().RespostasPendentes().Clear();
    driver().chamadas.clear();
    ecf.eventos.clear();
    ecf.AbrirCupom(10, 'V');
    ecf.falhas["opeFechaCupom"] = 1;
    // The value -1 shows that OnDepoisCancelarTransacoes never ran.
    int canceladas = -1;
    f().OnDepoisCancelarTransacoes = [&](TKaCliSiTefRespostasPendentes& p) { canceladas = p.Count(); };
    Pendente(P());
    f().FinalizarCupom(false);
    EXPECT_EQ(ecf.eventos.back(), "opeCancelaCupom");
    if (servico) {
      EXPECT_TRUE(Chamadas("NCN").empty());
      EXPECT_EQ(canceladas, -1);
      EXPECT_EQ(f().RespostasPendentes().Count(), 1);
    } else {
      EXPECT_EQ(Chamadas("NCN"), std::vector<std::string>{"NCN REDE 1 123"});
      EXPECT_EQ(canceladas, 1);
      EXPECT_EQ(f().RespostasPendentes().Count(), 0);
    }
    // Removes the backup files the driver lists, so the next case starts without them.
    for (const auto& b : driver().ArquivosBackup()) std::remove(b.c_str());
  }
}

TEST_F(CupomFinalizarTest, PrinterInAnotherStateIsAnError) {
  ecf.estado = 'C';
  Pendente(P());
  // EKaCliSiTefErro is caught first, so a component exception is reported as such even if it also
  // derives from std::runtime_error.
  try {
    f().FinalizarCupom(false);
    FAIL() << "no exception";
  } catch (const EKaCliSiTefErro&) {
    FAIL() << "component exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ECF deve estar em Venda ou Pagamento");
  }
  // The response is undone and dropped even though FinalizarCupom throws.
  EXPECT_EQ(Chamadas("NCN").size(), 1u);
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
}

// The double stays in its state. The component gives up after nine subtotal attempts and one
// operator question, then undoes the response and logs.
TEST_F(CupomFinalizarTest, PrinterThatNeverLeavesItsStateDoesNotLoopForever) {
  ecf.AbrirCupom(10, 'V');
  ecf.travada = true;
  Pendente(P());
  f().FinalizarCupom(false);
  EXPECT_EQ(ecf.Contar("opeSubTotalizaCupom"), 9);
  EXPECT_EQ(ecf.Contar(kPergunta), 1);
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
  EXPECT_NE(LogText().find("FinalizarCupom: ECF n\xE3o est\xE1 LIVRE"), std::string::npos);
}

// The CHQ response gets order 999 and the other forms take 1 and 2 in sequence. All three are
// registered before the close, each at 10,00 out of the 30 opened.
TEST_F(CupomFinalizarTest, ChequeInManagerialReportTakesOrder999) {
  f().SetCHQEmGerencial(true);
  ecf.AbrirCupom(30, 'P');
  Pendente(P().Indice("01"));
  Pendente(P().Header("CHQ").Indice("02"));
  Pendente(P().Indice("03"));
  f().FinalizarCupom(false);
  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{"Pagamento 01 10,00", "Pagamento 02 10,00", "Pagamento 03 10,00",
                                                   "opeFechaCupom"}));
  EXPECT_EQ(Ordens(), (std::vector<int>{1, 999, 2}));
}

}  // namespace
}  // namespace lumora::test
