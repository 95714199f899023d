// Printing the receipts of a sale's TEF payments on the fiscal printer, then
// confirming them, or undoing them when printing failed.
#include <gtest/gtest.h>

#include "cupom_fixture.h"

namespace lumora::test {
namespace {

using CupomImprimirTest = CupomFixture;

// The operator's question when the printer does not respond, as it appears in ecf.eventos.
const std::string kPergunta = "Msg opmYesNo Impressora não responde\r\nDeseja imprimir novamente ?";

// With nothing pending, the routine returns before writing even its log entry.
TEST_F(CupomImprimirTest, EmptyListDoesNothing) {
  f().ImprimirTransacoesPendentes();
  EXPECT_TRUE(ecf.eventos.empty());
  EXPECT_EQ(LogText().find("ImprimirTransacoesPendentes"), std::string::npos);
}

// The two order-1 "01" responses share one linked receipt. It opens with the first response's
// document 11 and the group total 20,00 (10 + 10). Each response prints copy 1 then copy 2, and a
// copy of several lines appears joined with "|".
TEST_F(CupomImprimirTest, LinkedReceiptPerGroupThenConfirmation) {
  Pendente(P().Indice("01").Ordem(1).Vias({"A1"}, {"A2"}).Documento("11"));
  Pendente(P().Indice("01").Ordem(1).Vias({"B1", "B1b"}, {"B2"}).Documento("12"));
  Pendente(P().Indice("02").Ordem(2).Vias({"C1"}, {"C2"}).Documento("13"));
  int confirmadas = -1;
  f().OnDepoisConfirmarTransacoes = [&](TKaCliSiTefRespostasPendentes& p) { confirmadas = p.Count(); };
  f().ImprimirTransacoesPendentes();

  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{
                             "AbreVinculado 11 01 20,00",
                             "Via trVinculado 1 A1",
                             "Via trVinculado 2 A2",
                             "Via trVinculado 1 B1|B1b",
                             "Via trVinculado 2 B2",
                             "opeFechaVinculado",
                             "AbreVinculado 13 02 10,00",
                             "Via trVinculado 1 C1",
                             "Via trVinculado 2 C2",
                             "opeFechaVinculado",
                         }));
  // Each response is confirmed in list order. Afterwards the list and the driver's backup files
  // are empty.
  EXPECT_EQ(Chamadas("CNF"), (std::vector<std::string>{"CNF REDE 1 11", "CNF REDE 2 12", "CNF REDE 3 13"}));
  EXPECT_EQ(confirmadas, 3);
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
  EXPECT_TRUE(driver().ArquivosBackup().empty());
  EXPECT_NE(LogText().find("ImprimirTransacoesPendentes"), std::string::npos);
}

TEST_F(CupomImprimirTest, PaymentsNeverRegisteredPrintOncePerForm) {
  // The printer was free at the close, so no payment got an order: two
  // forms share order 0 and each is printed once, in its own receipt.
  Pendente(P().Indice("01").Vias({"A1"}, {"A2"}).Documento("11"));
  Pendente(P().Indice("02").Vias({"C1"}, {"C2"}).Documento("13"));
  f().ImprimirTransacoesPendentes();
  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{
                             "AbreVinculado 11 01 10,00",
                             "Via trVinculado 1 A1",
                             "Via trVinculado 2 A2",
                             "opeFechaVinculado",
                             "AbreVinculado 13 02 10,00",
                             "Via trVinculado 1 C1",
                             "Via trVinculado 2 C2",
                             "opeFechaVinculado",
                         }));
  // One confirmation per response.
  EXPECT_EQ(Chamadas("CNF").size(), 2u);
}

// The cheque, at order 999, is printed in a managerial report after the linked receipts. Between
// its copies come a line skip and a prompt to detach the first copy. The authentication message
// comes last.
TEST_F(CupomImprimirTest, ChequeInManagerialReportAndItsAuthenticationShownLast) {
  f().SetCHQEmGerencial(true);
  Pendente(P().Indice("01").Ordem(1).Vias({"A1"}, {"A2"}));
  Pendente(P().Header("CHQ").Indice("02").Ordem(999).Vias({"Q1"}, {"Q2"}).Autenticacao("AUT123"));
  // The value 99 is a marker. The hook records how many CNF calls had been made when the
  // authentication message was shown.
  size_t confirmacoesAntes = 99;
  ecf.aoRegistrar = [&](const std::string& e) {
    if (e.rfind("Msg opmOK Favor", 0) == 0) confirmacoesAntes = Chamadas("CNF").size();
  };
  f().ImprimirTransacoesPendentes();
  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{
                             "AbreVinculado 123 01 10,00",
                             "Via trVinculado 1 A1",
                             "Via trVinculado 2 A2",
                             "opeFechaVinculado",
                             "opeAbreGerencial",
                             "Via trGerencial 1 Q1",
                             "opePulaLinhas",
                             "Msg opmDestaqueVia Destaque a 1ª Via",
                             "Via trGerencial 2 Q2",
                             "opeFechaGerencial",
                             "Msg opmOK Favor anotar no verso do Cheque:\r\nAUT123",
                         }));
  // Both responses are therefore confirmed before the operator is asked to note the
  // authentication.
  EXPECT_EQ(confirmacoesAntes, 2u);
}

TEST_F(CupomImprimirTest, AuthenticationOfAnEarlierResponseIsShownAtOnce) {
  struct Caso {
    bool exibir;
    int mensagens;
  };
  // The pending list is empty after each run, so the second case starts from its own two
  // responses.
  for (const Caso c : {Caso{true, 1}, Caso{false, 0}}) {
    SCOPED_TRACE(c.exibir);
    ecf.eventos.clear();
    f().SetExibirMsgAutenticacao(c.exibir);
    Pendente(P().Header("CHQ").Indice("02").Ordem(1).Vias({"Q1"}, {"Q2"}).Autenticacao("AUT9"));
    Pendente(P().Indice("01").Ordem(2).Vias({"A1"}, {"A2"}));
    f().ImprimirTransacoesPendentes();
    EXPECT_EQ(ecf.Contar("Msg opmOK Favor anotar no verso do Cheque:\r\nAUT9"), c.mensagens);
    if (c.exibir) {
      // Index 3 follows the opening and the two copies. The message is shown before this cheque's
      // linked receipt is closed and before the next receipt opens.
      EXPECT_EQ(ecf.eventos[3], "Msg opmOK Favor anotar no verso do Cheque:\r\nAUT9");
    }
    EXPECT_EQ(ecf.eventos.back(), "opeFechaVinculado");
  }
}

// One failure on the first copy, answered yes. The linked receipt is closed and every copy of both
// responses is reprinted in a single managerial report. Each copy but the last is followed by a
// line skip and a detach prompt.
TEST_F(CupomImprimirTest, FailingLinkedPrintAnsweredYesPrintsEverythingInAManagerialReport) {
  Pendente(P().Indice("01").Ordem(1).Vias({"A1"}, {"A2"}));
  Pendente(P().Indice("02").Ordem(2).Vias({"C1"}, {"C2"}));
  ecf.falhas["Via trVinculado"] = 1;
  ecf.respostas = {mrYes};
  f().ImprimirTransacoesPendentes();
  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{
                             "AbreVinculado 123 01 10,00",
                             "Via trVinculado 1 A1 falhou",
                             kPergunta,
                             "opeFechaVinculado",
                             "opeAbreGerencial",
                             "Via trGerencial 1 A1",
                             "opePulaLinhas",
                             "Msg opmDestaqueVia Destaque a 1ª Via",
                             "Via trGerencial 2 A2",
                             "opePulaLinhas",
                             "Msg opmDestaqueVia Destaque a 2ª Via",
                             "Via trGerencial 1 C1",
                             "opePulaLinhas",
                             "Msg opmDestaqueVia Destaque a 1ª Via",
                             "Via trGerencial 2 C2",
                             "opeFechaGerencial",
                         }));
  EXPECT_EQ(Chamadas("CNF").size(), 2u);
  // Reprinting keeps both payments: they are confirmed, not undone.
  EXPECT_TRUE(Chamadas("NCN").empty());
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
}

TEST_F(CupomImprimirTest, FailingPrintAnsweredNoUndoesOutsideServiceMode) {
  for (const bool servico : {false, true}) {
    SCOPED_TRACE(servico);
    f().SetModoServico(servico);
    driver().chamadas.clear();
    ecf.eventos.clear();
    // Each iteration starts from a free printer.
    ecf.estado = 'L';
    // The default copies are V1 and V2.
    Pendente(P().Ordem(1).Autenticacao("AUT"));
    ecf.falhas["Via trVinculado"] = 1;
    int canceladas = -1;
    f().OnDepoisCancelarTransacoes = [&](TKaCliSiTefRespostasPendentes& p) { canceladas = p.Count(); };
    f().ImprimirTransacoesPendentes();
    EXPECT_EQ(ecf.eventos, (std::vector<std::string>{"AbreVinculado 123 01 10,00", "Via trVinculado 1 V1 falhou",
                                                     kPergunta, "opeCancelaCupom"}));
    EXPECT_TRUE(Chamadas("CNF").empty());
    // In both modes nothing is confirmed and the list is emptied, but only outside service mode is
    // the response undone and the cancel callback run.
    EXPECT_EQ(Chamadas("NCN").size(), servico ? 0u : 1u);
    EXPECT_EQ(canceladas, servico ? -1 : 1);
    EXPECT_EQ(f().RespostasPendentes().Count(), 0);
    for (const auto& b : driver().ArquivosBackup()) std::remove(b.c_str());
  }
}

TEST_F(CupomImprimirTest, AuthenticationIsNotAskedForAnUndoneCheque) {
  Pendente(P().Header("CHQ").Ordem(1).Autenticacao("AUT7"));
  // A cheque undone after its copies print never produces the authentication message.
  ecf.falhas["opeFechaVinculado"] = 1;  // fails after the copies were printed
  f().ImprimirTransacoesPendentes();
  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{"AbreVinculado 123 01 10,00", "Via trVinculado 1 V1",
                                                   "Via trVinculado 2 V2", "opeFechaVinculado falhou", kPergunta,
                                                   "opeCancelaCupom"}));
  EXPECT_EQ(Chamadas("NCN").size(), 1u);
}

TEST_F(CupomImprimirTest, ResponsesWithoutCopies) {
  // A response without copies only shows its texts in one OK message. The operator's and the
  // customer's texts are joined by a blank line, and an empty operator text leaves only the
  // customer's.
  Pendente(P().Indice("01").Ordem(1).Vias({}, {}).Textos("OPERADOR", "CLIENTE"));
  Pendente(P().Indice("02").Ordem(2).Vias({}, {}).Textos("", "SÓ CLIENTE"));
  Pendente(P().Indice("03").Ordem(3).Vias({"S1"}, {}));
  f().ImprimirTransacoesPendentes();
  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{
                             "Msg opmOK OPERADOR\r\n\r\nCLIENTE",
                             "Msg opmOK SÓ CLIENTE",
                             "AbreVinculado 123 03 10,00",
                             "Via trVinculado 1 S1",
                             "opeFechaVinculado",
                         }));
  // Responses without copies are still confirmed, three CNF in all.
  EXPECT_EQ(Chamadas("CNF").size(), 3u);
}

TEST_F(CupomImprimirTest, TextsStayFiveSecondsWhileTheCopiesPrint) {
  std::vector<int> fatias;
  // Replaces the fixture's OnEsperar, so each slice is only recorded and moves the manual clock.
  f().OnEsperar = [&](int ms) {
    fatias.push_back(ms);
    clock_.AdvanceMs(ms);
  };
  Pendente(P().Ordem(1).Textos("RETIRE O CARTÃO", "OBRIGADO"));
  const int64_t inicio = clock_.MonotonicMs();
  f().ImprimirTransacoesPendentes();
  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{
                             "Msg opmExibirMsgOperador RETIRE O CARTÃO",
                             "Msg opmExibirMsgCliente OBRIGADO",
                             "AbreVinculado 123 01 10,00",
                             "Via trVinculado 1 V1",
                             "Via trVinculado 2 V2",
                             "Msg opmRemoverMsgOperador ",
                             "Msg opmRemoverMsgCliente ",
                             "opeFechaVinculado",
                         }));
  // Slices of EsperaSTS milliseconds up to five seconds.
  EXPECT_EQ(fatias.size(), 715u);
  EXPECT_TRUE(std::all_of(fatias.begin(), fatias.end(), [](int ms) { return ms == 7; }));
  // The wait runs until at least 5000 ms: 714 slices give 4998 ms, so 715 slices of 7 ms are
  // needed, which is 5005 ms.
  EXPECT_EQ(clock_.MonotonicMs() - inicio, 5005);
}

TEST_F(CupomImprimirTest, TextsOfAFailedPassAreTakenOff) {
  Pendente(P().Ordem(1).Textos("OPERADOR", ""));
  ecf.falhas["AbreVinculado"] = 1;
  f().ImprimirTransacoesPendentes();
  // The texts are taken off before the operator is asked. The cancel that follows fails in the
  // double as well.
  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{"Msg opmExibirMsgOperador OPERADOR", "AbreVinculado 123 01 10,00 falhou",
                                                   "Msg opmRemoverMsgOperador ", "Msg opmRemoverMsgCliente ", kPergunta,
                                                   "opeCancelaCupom falhou"}));
}

TEST_F(CupomImprimirTest, PrinterNotFreeAtTheStart) {
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    std::vector<std::string> inicio;  // events before the printing
    int confirmadas;
  };
  // Whatever document is open is closed before printing. A sale is finished through subtotal,
  // payment and close.
  const std::vector<Caso> casos = {
      {"gerencial", [&] { ecf.estado = 'G'; }, {"opeFechaGerencial"}, 1},
      {"vinculado", [&] { ecf.estado = 'C'; }, {"opeFechaVinculado"}, 1},
      {"venda", [&] { ecf.AbrirCupom(10, 'V'); }, {"opeSubTotalizaCupom", "Pagamento 01 10,00", "opeFechaCupom"}, 1},
      // The closing fails and the operator gives up: the payments are undone
      // and nothing is printed.
      {"venda desfeita",
       [&] {
         ecf.AbrirCupom(10, 'V');
         ecf.falhas["opeSubTotalizaCupom"] = 1;
       },
       {"opeSubTotalizaCupom falhou", kPergunta, "opeCancelaCupom"},
       0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    driver().chamadas.clear();
    ecf.eventos.clear();
    c.preparar();
    Pendente(P());
    f().ImprimirTransacoesPendentes();
    // Guards the subrange on the next line, which would reach past the end if fewer events had
    // been recorded.
    ASSERT_GE(ecf.eventos.size(), c.inicio.size());
    EXPECT_EQ(std::vector<std::string>(ecf.eventos.begin(), ecf.eventos.begin() + c.inicio.size()), c.inicio);
    // Each default response has two copies, hence confirmadas * 2.
    EXPECT_EQ(ecf.Contar("Via trVinculado"), c.confirmadas * 2);
    EXPECT_EQ(Chamadas("CNF").size(), static_cast<size_t>(c.confirmadas));
    EXPECT_EQ(f().RespostasPendentes().Count(), 0);
    for (const auto& b : driver().ArquivosBackup()) std::remove(b.c_str());
  }
}

// State 'O' throws EKaCliSiTefECF before anything happens. Unlike FinalizarCupom, the response
// stays pending and the driver gets no call.
TEST_F(CupomImprimirTest, PrinterInAnotherStateStopsBeforePrinting) {
  ecf.estado = 'O';
  Pendente(P());
  try {
    f().ImprimirTransacoesPendentes();
    FAIL() << "no exception";
  } catch (const EKaCliSiTefECF& e) {
    EXPECT_STREQ(e.what(), "ECF não está LIVRE");
  }
  EXPECT_EQ(f().RespostasPendentes().Count(), 1);
  EXPECT_TRUE(driver().chamadas.empty());
}

}  // namespace
}  // namespace lumora::test
