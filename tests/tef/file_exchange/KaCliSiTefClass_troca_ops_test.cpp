// The TEF operations of a file-exchange driver against the scripted manager
// and the fiscal printer double: payments, refusals, cancellations, reports
// and the recovery at initialisation.
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "troca_fixture.h"

namespace lumora::test {
namespace {

// Runs the driver's TEF operations against the scripted manager double and the fiscal printer
// double. The constructor initialises the dial driver, so each test starts from a completed ATV
// check. Responder scripts a default status file and exactly one response for the next request
// with a given header. Campo reads one field from the last request the manager received under that
// header, and BackupsDial lists the driver's backup files. Tests check three things: the printer's
// event list, the headers in the order the manager saw them, and the files left on disk.
class TrocaOperacoesTest : public TrocaFixture {
 protected:
  TrocaOperacoesTest() { f().Inicializar(gpTefDial); }
  std::string Campo(const std::string& cabecalho, const std::string& chave) {
    return TGerenciadorTeste::Campo(gp->Ultima(cabecalho), chave);
  }
  std::vector<std::string> BackupsDial() { return Dial().ArquivosBackup(); }
  void Responder(const std::string& cabecalho, TArquivoGP resposta) {
    gp->Roteiro(cabecalho, TRoteiroGP{TArquivoGP{}, {std::move(resposta)}});
  }
};

TEST_F(TrocaOperacoesTest, ApprovedCRTIsRegisteredOnThePrinterAtOnce) {
  ecf.AbrirCupom(10, 'P');
  // Automatic payment registers the approved amount on the printer. Keeping the receipt open stops
  // the sale from being closed and confirmed, so the response stays pending.
  f().SetAutoEfetuarPagamento(true);
  f().SetAutoFinalizarCupom(false);
  Responder("CRT", Aprovada({"003-000 = 1000"}));
  EXPECT_TRUE(f().CRT(10.00, "01", "123"));

  EXPECT_EQ(ecf.eventos, std::vector<std::string>{"Pagamento 01 10,00"});
  TKaCliSiTefRespostasPendentes& p = f().RespostasPendentes();
  ASSERT_EQ(p.Count(), 1);
  TKaCliSiTefResp& r = p.Objects(0);
  EXPECT_NE(dynamic_cast<TKaCliSiTefRespTXT*>(&r), nullptr);
  EXPECT_EQ(r.OrdemPagamento(), 2);  // the pending count plus one
  EXPECT_EQ(r.IndiceFPG_ECF(), "01");
  EXPECT_EQ(r.Rede(), "REDE1");
  EXPECT_EQ(r.TipoGP(), gpTefDial);
  // The single payment of 10,00 covers the open receipt of 10, so nothing is left to pay.
  EXPECT_EQ(p.SaldoAPagar, Currency());
  // The response file stays until the confirmation; the backup holds the
  // payment form.
  EXPECT_EQ(r.ArqRespPendente(), Dial().ArqResp());
  EXPECT_TRUE(FileExists(Dial().ArqResp()));
  ASSERT_EQ(BackupsDial().size(), 1u);
  EXPECT_EQ(r.ArqBackup(), BackupsDial()[0]);
  EXPECT_NE(ReadFile(r.ArqBackup()).find("899-002 = 01\r\n"), std::string::npos);
  // The request is cleared once the exchange ends, even though the response is still pending.
  EXPECT_EQ(Dial().Req().Header(), "");
  EXPECT_EQ(f().EstadoResp(), respConcluida);
}

TEST_F(TrocaOperacoesTest, PrinterFailureWhileRegisteringThePayment) {
  struct Caso {
    TModalResult resposta;
    bool resultado;
  };
  // Each round resets the pending list, the event log and the receipt, because the fixture is
  // shared across rounds.
  for (const Caso c : {Caso{mrYes, true}, Caso{mrNo, false}}) {
    SCOPED_TRACE(c.resposta);
    f().RespostasPendentes().Clear();
    ecf.eventos.clear();
    ecf.AbrirCupom(10, 'P');
    // Makes only the first payment command fail. The queued answer goes to the retry prompt that
    // follows.
    ecf.falhas["Pagamento"] = 1;
    ecf.respostas = {c.resposta};
    f().SetAutoEfetuarPagamento(true);
    f().SetAutoFinalizarCupom(false);
    Responder("CRT", Aprovada({"003-000 = 1000"}));
    EXPECT_EQ(f().CRT(10.00, "01", "123"), c.resultado);
    EXPECT_EQ(ecf.eventos[0], "Pagamento 01 10,00 falhou");
    EXPECT_EQ(ecf.eventos[1], "Msg opmYesNo Impressora não responde\r\nDeseja imprimir novamente ?");
    // Answering yes retries the payment. Answering no cancels the receipt and undoes the
    // transaction at the manager with an NCN.
    if (c.resultado) {
      EXPECT_EQ(ecf.eventos[2], "Pagamento 01 10,00");
      EXPECT_EQ(f().RespostasPendentes().Count(), 1);
    } else {
      // The receipt is cancelled and the approved payment undone at the manager.
      EXPECT_EQ(ecf.eventos[2], "opeCancelaCupom");
      EXPECT_EQ(gp->Cabecalhos().back(), "NCN");
      // The NSU in the NCN comes from the approved response built by Aprovada.
      EXPECT_EQ(Campo("NCN", "012-000"), "123456");
      EXPECT_EQ(f().RespostasPendentes().Count(), 0);
      EXPECT_TRUE(BackupsDial().empty());
      EXPECT_FALSE(FileExists(Dial().ArqResp()));
    }
  }
}

TEST_F(TrocaOperacoesTest, ApprovedCRTClosesTheSalePrintsAndConfirms) {
  ecf.AbrirCupom(10, 'P');
  f().SetAutoEfetuarPagamento(true);
  // Field 028-000 gives the number of receipt lines that follow in 029-nnn. The printer joins them
  // with '|' on each of the two copies.
  Responder("CRT", Aprovada({"002-000 = 123", "003-000 = 1000", "028-000 = 2", "029-001 = \"COMPROVANTE\"",
                             "029-002 = \"LINHA 2\""}));
  int ordem = -1;
  bool confirmada = false;
  // The callback runs before the confirmed payment is removed. It therefore still sees the
  // payment, its order and its sent flag.
  f().OnDepoisConfirmarTransacoes = [&](TKaCliSiTefRespostasPendentes& p) {
    ASSERT_EQ(p.Count(), 1);
    ordem = p.Objects(0).OrdemPagamento();
    confirmada = p.Objects(0).CNFEnviado();
  };
  EXPECT_TRUE(f().CRT(10.00, "01", "123"));

  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{
                             "Pagamento 01 10,00",
                             "opeFechaCupom",
                             "AbreVinculado 123 01 10,00",
                             "Via trVinculado 1 COMPROVANTE|LINHA 2",
                             "Via trVinculado 2 COMPROVANTE|LINHA 2",
                             "opeFechaVinculado",
                         }));
  EXPECT_EQ(ecf.estado, 'L');
  // An ATV precedes each of the CRT and the CNF, after the ATV of initialisation.
  EXPECT_EQ(gp->Cabecalhos(), (std::vector<std::string>{"ATV", "ATV", "CRT", "ATV", "CNF"}));
  // The CNF echoes the response's identifying fields: the document number, the network, the NSU
  // and the finalisation.
  EXPECT_EQ(Campo("CNF", "002-000"), "123");
  EXPECT_EQ(Campo("CNF", "010-000"), "REDE1");
  EXPECT_EQ(Campo("CNF", "012-000"), "123456");
  EXPECT_EQ(Campo("CNF", "027-000"), "FIN1");
  EXPECT_EQ(ordem, 2);
  EXPECT_TRUE(confirmada);
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
  // After confirmation both the response file and the backup are gone.
  EXPECT_FALSE(FileExists(Dial().ArqResp()));
  EXPECT_TRUE(BackupsDial().empty());
}

TEST_F(TrocaOperacoesTest, RefusedCRT) {
  TArquivoGP negada;
  // A non-zero status in 009-000 refuses the CRT. The text in 030-000 is shown to the operator
  // with a single OK button.
  negada.linhas = {"009-000 = 5", "030-000 = TRANSACAO NEGADA"};
  Responder("CRT", negada);
  EXPECT_FALSE(f().CRT(10.00, "01", "123"));
  EXPECT_EQ(ecf.eventos, std::vector<std::string>{"Msg opmOK TRANSACAO NEGADA"});
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
  EXPECT_FALSE(FileExists(Dial().ArqResp()));
  EXPECT_TRUE(BackupsDial().empty());
}

TEST_F(TrocaOperacoesTest, RefusedCRTAfterAnEarlierPaymentAsksWhetherToGoOn) {
  for (const TModalResult resposta : {mrYes, mrNo}) {
    SCOPED_TRACE(resposta);
    f().RespostasPendentes().Clear();
    // Backups left by the previous round are deleted so that the emptiness check below applies
    // only to this round.
    for (const auto& b : BackupsDial()) std::remove(b.c_str());
    ecf.eventos.clear();
    ecf.AbrirCupom(20, 'P');
    f().SetAutoFinalizarCupom(false);
    // A total of 20 against a first payment of 10 leaves a balance. That balance is what makes the
    // refusal of the second CRT prompt the operator to continue.
    f().RespostasPendentes().ValorTotalAPagar = Currency::FromDouble(20);
    int canceladas = -1;
    f().OnDepoisCancelarTransacoes = [&](TKaCliSiTefRespostasPendentes& p) { canceladas = p.Count(); };
    Responder("CRT", Aprovada({"003-000 = 1000"}));
    ASSERT_TRUE(f().CRT(10.00, "01", "123"));
    TArquivoGP negada;
    negada.linhas = {"009-000 = 5"};
    Responder("CRT", negada);
    ecf.respostas = {resposta};
    EXPECT_FALSE(f().CRT(10.00, "02", "123"));

    EXPECT_EQ(ecf.eventos.at(0),
              "Msg opmYesNo Gostaria de continuar a transação com outra(s) forma(s) de pagamento ?");
    // Yes keeps the first payment pending and cancels nothing. No cancels the receipt, undoes the
    // first payment with an NCN and reports it.
    if (resposta == mrYes) {
      EXPECT_EQ(ecf.eventos.size(), 1u);
      EXPECT_EQ(f().RespostasPendentes().Count(), 1);
      EXPECT_EQ(canceladas, -1);
    } else {
      EXPECT_EQ(ecf.eventos, (std::vector<std::string>{
                                 ecf.eventos[0],
                                 "opeCancelaCupom",
                                 "Msg opmOK Última Transação TEF foi cancelada\r\n\r\nRede: REDE1\r\nNSU: "
                                 "123456\r\nValor: 10,00",
                             }));
      EXPECT_EQ(gp->Cabecalhos().back(), "NCN");
      EXPECT_EQ(canceladas, 1);
      EXPECT_EQ(f().RespostasPendentes().Count(), 0);
      EXPECT_TRUE(BackupsDial().empty());
    }
  }
}

TEST_F(TrocaOperacoesTest, NCNRequestAndMessage) {
  // Both drivers are initialised so that SetGPAtual can switch between them inside the loop.
  auto* gpAuttar = Gerenciador(Driver(gpTefAuttar));
  f().Inicializar(gpTefAuttar);
  struct Caso {
    TKaCliSiTefTipo tipo;
    std::string rede, nsu;
    double valor;
    std::string mensagem;  // empty: none
  };
  const std::string titulo = "Msg opmOK Última Transação TEF foi cancelada";
  // The message is assembled from its parts. An empty network drops the Rede line, a zero amount
  // drops the Valor line, and with no NSU either only the title is shown. The Auttar driver shows
  // no message at all.
  const std::vector<Caso> casos = {
      {gpTefDial, "REDE", "123", 10, titulo + "\r\n\r\nRede: REDE\r\nNSU: 123\r\nValor: 10,00"},
      {gpTefDial, "", "77", 0, titulo + "\r\n\r\nNSU: 77\r\n"},
      {gpTefDial, "", "", 0, titulo},
      {gpTefAuttar, "REDE", "123", 10, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.mensagem);
    ecf.eventos.clear();
    f().SetGPAtual(c.tipo);
    f().NCN(c.rede, c.nsu, "FIN", c.valor, "5");
    EXPECT_EQ(ecf.eventos, c.mensagem.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.mensagem});
  }
  // In the NCN request for this driver, the last argument goes into 002-000, the network, NSU and
  // finalisation follow in field order, and the amount is not written.
  EXPECT_EQ(gpAuttar->Ultima("NCN"), "000-000 = NCN\r\n001-000 = " + std::to_string(Driver(gpTefAuttar).IDSeq()) +
                                         "\r\n002-000 = 5\r\n010-000 = REDE\r\n012-000 = 123\r\n027-000 = FIN\r\n"
                                         "999-999 = 0\r\n");
}

TEST_F(TrocaOperacoesTest, ADMReportIsPrintedAndConfirmedWithoutTouchingTheSale) {
  // A payment of the sale waiting for its confirmation.
  auto pendente = std::make_unique<TKaCliSiTefRespTXT>();
  pendente->Conteudo().GravaInformacao(0, 0, "CRT");
  pendente->ConteudoToProperty();
  f().RespostasPendentes().Add(std::move(pendente));
  int vistas = 0;
  f().OnDepoisConfirmarTransacoes = [&](TKaCliSiTefRespostasPendentes& p) { vistas = p.Count(); };
  Responder("ADM", Aprovada({"028-000 = 1", "029-001 = \"RELATORIO\""}));

  EXPECT_TRUE(f().ADM(gpTefDial));
  // The report is printed twice on a managerial report. Between the copies the printer skips lines
  // and the operator is told to tear off the first copy.
  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{
                             "opeAbreGerencial",
                             "Via trGerencial 1 RELATORIO",
                             "opePulaLinhas",
                             "Msg opmDestaqueVia Destaque a 2ª Via",
                             "Via trGerencial 2 RELATORIO",
                             "opeFechaGerencial",
                         }));
  EXPECT_EQ(gp->Cabecalhos(), (std::vector<std::string>{"ATV", "ATV", "ADM", "ATV", "CNF"}));
  // The confirmation callback sees both the sale's CRT and the ADM, but only the ADM is removed.
  EXPECT_EQ(vistas, 2);
  ASSERT_EQ(f().RespostasPendentes().Count(), 1);
  EXPECT_EQ(f().RespostasPendentes().Objects(0).Header(), "CRT");
  EXPECT_TRUE(BackupsDial().empty());
  EXPECT_FALSE(FileExists(Dial().ArqResp()));
}

TEST_F(TrocaOperacoesTest, ChequeRequestConsultationAndManagerialOrder) {
  ecf.AbrirCupom(50, 'P');
  f().SetAutoEfetuarPagamento(true);
  f().SetCHQEmGerencial(true);
  f().SetAutoFinalizarCupom(false);
  Responder("CHQ", Aprovada({"003-000 = 5000", "030-000 = CHEQUE CONSULTADO"}));
  // The date is written in 008-000 as day, month and four-digit year with no separators. The
  // amount 50.00 becomes 5000 in 003-000.
  EXPECT_TRUE(f().CHQ(50.00, "02", "77", "CMC7X", 'J', "12345678000199", EncodeDate(2025, 12, 1), "001", "1234", "5",
                      "98765", "0", "000123", "1", "X"));
  EXPECT_EQ(gp->Ultima("CHQ"),
            "000-000 = CHQ\r\n001-000 = " + std::to_string(Dial().IDSeq()) +
                "\r\n002-000 = 77\r\n003-000 = 5000\r\n004-000 = 0\r\n005-000 = CMC7X\r\n006-000 = J\r\n"
                "007-000 = 12345678000199\r\n008-000 = 01122025\r\n033-000 = 001\r\n034-000 = 1234\r\n"
                "035-000 = 5\r\n036-000 = 98765\r\n037-000 = 0\r\n038-000 = 000123\r\n039-000 = 1\r\n"
                "701-000 = Nimbo XE2 1.0.12\r\n706-000 = 1\r\n716-000 = Tornavia transportes\r\n999-999 = 0\r\n");
  // The manager's message is shown before the payment is registered on the printer.
  EXPECT_EQ(ecf.eventos, (std::vector<std::string>{"Msg opmOK CHEQUE CONSULTADO", "Pagamento 02 50,00"}));
  ASSERT_EQ(f().RespostasPendentes().Count(), 1);
  // When cheques go to a managerial report, the payment order is 999.
  EXPECT_EQ(f().RespostasPendentes().Objects(0).OrdemPagamento(), 999);
}

TEST_F(TrocaOperacoesTest, CancellationWithArguments) {
  struct Caso {
    std::string status;
    bool aprovada;
  };
  // Status 0 in the response approves the cancellation, and any other status refuses it. In both
  // cases the response file is removed.
  for (const Caso& c : {Caso{"0", true}, Caso{"9", false}}) {
    SCOPED_TRACE(c.status);
    TArquivoGP resposta;
    resposta.linhas = {"009-000 = " + c.status};
    Responder("CNC", resposta);
    EXPECT_EQ(f().CNC("REDE", "4321", EncodeDateTime({2025, 11, 26, 15, 48, 41, 0}), 25.00), c.aprovada);
    // The cancellation's date and time are written as DDMMYYYY in 022-000 and HHMMSS in 023-000.
    // The amount 25.00 becomes 2500.
    EXPECT_EQ(gp->Ultima("CNC"), "000-000 = CNC\r\n001-000 = " + std::to_string(Dial().IDSeq()) +
                                     "\r\n003-000 = 2500\r\n010-000 = REDE\r\n012-000 = 4321\r\n"
                                     "022-000 = 26112025\r\n023-000 = 154841\r\n701-000 = Nimbo XE2 1.0.12\r\n"
                                     "706-000 = 1\r\n716-000 = Tornavia transportes\r\n999-999 = 0\r\n");
    EXPECT_FALSE(FileExists(Dial().ArqResp()));
  }
}

TEST_F(TrocaOperacoesTest, CancellationOfTheCurrentResponse) {
  const std::string arquivo = dir_.path() + "resposta.txt";
  WriteFile(arquivo,
            "000-000 = CRT\r\n002-000 = 55\r\n003-000 = 2500\r\n004-000 = 1\r\n010-000 = R\r\n012-000 = 999\r\n"
            "022-000 = 26112025\r\n023-000 = 154841\r\n033-000 = 341\r\n");
  // Loading a response into the driver lets the argument-less CNC copy that response's identifying
  // fields into the cancellation request.
  Dial().Resp().LeArquivo(arquivo);
  EXPECT_TRUE(Dial().CNC());
  EXPECT_EQ(gp->Ultima("CNC"), "000-000 = CNC\r\n001-000 = " + std::to_string(Dial().IDSeq()) +
                                   "\r\n002-000 = 55\r\n003-000 = 2500\r\n004-000 = 1\r\n010-000 = R\r\n"
                                   "012-000 = 999\r\n022-000 = 26112025\r\n023-000 = 154841\r\n033-000 = 341\r\n"
                                   "701-000 = Nimbo XE2 1.0.12\r\n706-000 = 1\r\n716-000 = Tornavia transportes\r\n"
                                   "999-999 = 0\r\n");
}

TEST_F(TrocaOperacoesTest, LeftoverResponseAtInitialisation) {
  struct Caso {
    std::string status;
    std::vector<std::string> cabecalhos;
  };
  // A leftover CRT response found at initialisation is either undone with an NCN between two ATVs
  // or simply deleted, depending on its status.
  const std::vector<Caso> casos = {
      {"FF", {"ATV", "NCN", "ATV"}},  // kept and undone
      {"0", {"ATV"}},                 // dropped
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.status);
    // De-initialising first lets the loop write the response file before initialisation runs
    // again. The request log is also cleared so the headers are counted for this round only.
    f().DesInicializar(gpTefDial);
    gp->requisicoes.clear();
    ecf.eventos.clear();
    WriteFile(Dial().ArqResp(), "000-000 = CRT\r\n001-000 = 5\r\n009-000 = " + c.status +
                                    "\r\n010-000 = R\r\n012-000 = 99\r\n999-999 = 0\r\n");
    f().Inicializar(gpTefDial);
    EXPECT_EQ(gp->Cabecalhos(), c.cabecalhos);
    EXPECT_FALSE(FileExists(Dial().ArqResp()));
    if (c.status == "FF") {
      EXPECT_EQ(Campo("NCN", "010-000"), "R");
      // The leftover has no amount, so the message ends after the NSU line.
      EXPECT_EQ(ecf.eventos,
                std::vector<std::string>{"Msg opmOK Última Transação TEF foi cancelada\r\n\r\nRede: R\r\nNSU: 99\r\n"});
    }
  }
}

TEST_F(TrocaOperacoesTest, SeveralCardsConfirmTheEarlierPaymentFirst) {
  // With several cards allowed, the second CRT first confirms the earlier payment. That is why an
  // ATV and a CNF come between the two CRTs.
  f().SetMultiplosCartoes(true);
  f().SetAutoFinalizarCupom(false);
  f().RespostasPendentes().ValorTotalAPagar = Currency::FromDouble(20);
  ASSERT_TRUE(f().CRT(10.00, "01", "1"));
  ASSERT_TRUE(f().CRT(10.00, "01", "2"));
  EXPECT_EQ(gp->Cabecalhos(), (std::vector<std::string>{"ATV", "ATV", "CRT", "ATV", "CNF", "ATV", "CRT"}));
  ASSERT_EQ(f().RespostasPendentes().Count(), 2);
  EXPECT_TRUE(f().RespostasPendentes().Objects(0).CNFEnviado());
  EXPECT_FALSE(f().RespostasPendentes().Objects(1).CNFEnviado());
  // The earlier payment's backup records the confirmation.
  EXPECT_NE(ReadFile(f().RespostasPendentes().Objects(0).ArqBackup()).find("899-001 = S"), std::string::npos);
}

}  // namespace
}  // namespace lumora::test
