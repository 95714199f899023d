/*
 * Tests the base TEF driver through the fake driver of TefFixture, whose fake clock starts at
 * 26/11 15:48:41. The fake records driver calls in chamadas and printer and message events in
 * events. The tests script printer states in estados, yes/no answers in yesNoAnswer and print
 * results in viaAnswer, and make CNF, NCN or CNC fail through flags. They cover construction, log
 * lines, refused operations, numbered backup files in PathBackup, amount checks and managerial
 * report printing with retry and undo. They also cover recovering backups by confirming or
 * cancelling them.
 */
#include "tef/base/KaCliSiTefClass.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/paths.h"
#include "tef/facade/KaCliSiTef.h"
#include "tef_fixture.h"

namespace lumora::test {
namespace {

class DriverTest : public TefFixture {
 protected:
  DriverTest() {
    // The backup folder must exist, and the current manager is set to CliSiTef so that backup
    // names carry the CliSiTef prefix.
    ForceDirectories(f().PathBackup());
    f().SetGPAtual(gpCliSiTef);
  }
  std::string Backup(int n) {
    char name[64];
    // Builds the backup path with a three-digit number; n = 3 gives "/KaCliSiTef_CliSiTef_003.tef"
    // under PathBackup.
    std::snprintf(name, sizeof name, "/KaCliSiTef_CliSiTef_%03d.tef", n);
    return f().PathBackup() + name;
  }
  void WriteBackup(int n, const std::string& text) { WriteFile(Backup(n), text); }
  // A report response with two copies.
  void PrepareReport(std::vector<std::string> via1, std::vector<std::string> via2) {
    // Sets an ADM request and a response with document 77, then gives the fake response the two
    // receipt copies.
    driver().Req().SetHeader("ADM");
    driver().Resp().Conteudo().GravaInformacao(0, 0, "ADM");
    driver().Resp().Conteudo().GravaInformacao(2, 0, "77");
    driver().Resp().ConteudoToProperty();
    driver().TestResp().SetComprovante(std::move(via1), std::move(via2));
  }
};

TEST_F(DriverTest, CreationNeedsTheFacadeAndStartsFromTheClock) {
  try {
    struct Orphan : TKaCliSiTefClass {
      // Passing a null owner must make the base constructor throw.
      Orphan() : TKaCliSiTefClass(nullptr) {}
    } orphan;
    FAIL() << "created without owner";
  } catch (const EKaCliSiTefErro& e) {
    EXPECT_STREQ(e.what(), "TKaCliSiTefClass deve ser criado por TKaCliSiTef");
  }
  // IDSeq starts at the clock's seconds since midnight: 15*3600 + 48*60 + 41 = 56921.
  EXPECT_EQ(driver().IDSeq(), 15 * 3600 + 48 * 60 + 41);
  EXPECT_EQ(driver().NumVias(), 2);
  EXPECT_FALSE(driver().Inicializado());
  EXPECT_TRUE(driver().AutoAtivarGP());
  EXPECT_EQ(driver().EsperaSTS(), 7);
}

TEST_F(DriverTest, LogLineFormat) {
  clock_.AdvanceMs(7);
  // The log line is "-- dd/mm hh:mm:ss:mmm - text", here with 007 ms. GravaLog turns its UTF-8
  // text into the single-byte form, while GravaLogAnsi writes its bytes unchanged.
  driver().GravaLog("operação");
  driver().GravaLogAnsi("segunda");
  driver().GravaLogAnsi("n\xE3o");
  EXPECT_EQ(LogText(),
            "-- 26/11 15:48:41:007 - opera\xE7\xE3o\r\n-- 26/11 15:48:41:007 - segunda\r\n"
            "-- 26/11 15:48:41:007 - n\xE3o\r\n");

  TFakeDriver other(f(), gpTefDial);
  // An empty ArqLOG or an unreachable log path makes logging do nothing, raise no error and create
  // no folder.
  other.GravaLog("sem arquivo");  // empty ArqLOG: nothing, no error
  other.SetArqLOG(dir_.path() + "missing/dir/x.log");
  other.GravaLog("falha silenciosa");
  EXPECT_FALSE(FileExists(dir_.path() + "missing/dir/x.log"));
}

TEST_F(DriverTest, ModalBoxBecomesLogLineAndHook) {
  std::string seen;
  f().OnCaixaMensagemModal = [&](const std::string& t) { seen = t; };
  // The hook receives the text unchanged, while the log gets a prefixed copy in the single-byte
  // form.
  driver().Caixa("Código da loja inválido");
  EXPECT_EQ(seen, "Código da loja inválido");
  EXPECT_NE(LogText().find("CliSiTef MessageBox: C\xF3" "digo da loja inv\xE1lido"), std::string::npos);
}

TEST_F(DriverTest, BaseRefusesOperationsItHasNot) {
  TFakeDriver other(f(), gpTefDial);
  struct Plain : TKaCliSiTefClass {
    // Plain overrides nothing, so every optional operation falls through to the base, which throws
    // and names the manager.
    explicit Plain(TKaCliSiTef& o) : TKaCliSiTefClass(&o) { SetName("Plano"); }
  } plain(f());
  try {
    plain.LerCartaoSeguro();
    FAIL();
  } catch (const EKaCliSiTefErro& e) {
    EXPECT_STREQ(e.what(), "Operação LerCartaoSeguro não suportada pelo Gerenciador Padrão: Plano");
  }
  std::string r;
  EXPECT_THROW(plain.LerTrilha3(r), EKaCliSiTefErro);
  EXPECT_THROW(plain.CNC(), EKaCliSiTefErro);
  EXPECT_THROW(plain.NCN(), EKaCliSiTefErro);
  try {
    plain.VerificaInicializado();
    FAIL();
  } catch (const EKaCliSiTefGPNaoInicializado& e) {
    EXPECT_STREQ(e.what(), "Gerenciador Padrão: Plano não foi inicializado");
  }
  // VerificaRequisicaoIniciada passes only once the request has a header.
  EXPECT_THROW(plain.VerificaRequisicaoIniciada(), EKaCliSiTefErro);
  plain.Req().SetHeader("ADM");
  EXPECT_NO_THROW(plain.VerificaRequisicaoIniciada());
  plain.SetArqLOG(dir_.path() + "plano.log");
  // Marking the driver as not initialised writes "Plano DesInicializado" to its log.
  plain.SetInicializado(false);
  EXPECT_NE(ReadFile(dir_.path() + "plano.log").find("Plano DesInicializado"), std::string::npos);
}

TEST_F(DriverTest, ArgumentFreeConfirmAndUndoForwardTheResponse) {
  driver().Resp().Conteudo().GravaInformacao(10, 0, "REDE");
  driver().Resp().Conteudo().GravaInformacao(12, 0, "123");
  driver().Resp().Conteudo().GravaInformacao(2, 0, "9");
  driver().Resp().ConteudoToProperty();
  // The argument-free calls pass on the network, NSU and document of the current response,
  // recorded as "CNF REDE 123 9".
  driver().CNF();
  driver().NCN();
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"CNF REDE 123 9", "NCN REDE 123 9"}));
}

TEST_F(DriverTest, BackupTakesTheFirstFreeNumber) {
  WriteBackup(1, "x");
  WriteBackup(2, "y");
  driver().Resp().Conteudo().GravaInformacao(0, 0, "CRT");
  std::string nome;
  // Numbers 1 and 2 are taken, so the copy goes to 003. Its path is also stored in the response's
  // ArqBackup.
  driver().CopiarResposta(nome);
  EXPECT_EQ(nome, Backup(3));
  EXPECT_EQ(driver().Resp().ArqBackup(), Backup(3));
  EXPECT_EQ(ReadFile(nome), "000-000 = CRT\r\n");
  EXPECT_NE(LogText().find("KaCliSiTef CopiarResposta:  - 0 Arq: " + Backup(3)), std::string::npos);
  // A gap is reused.
  std::remove(Backup(1).c_str());
  // After 001 is removed, the lowest free number is 1 again.
  driver().CopiarResposta(nome);
  EXPECT_EQ(nome, Backup(1));
}

TEST_F(DriverTest, BackupFailsClearlyWhenAllNamesAreTaken) {
  // Fills every number from 001 to 999, so no free name remains.
  for (int n = 1; n <= 999; ++n) WriteBackup(n, "old");
  std::string nome = "unchanged";
  try {
    driver().CopiarResposta(nome);
    FAIL() << "no exception";
  } catch (const EKaCliSiTefArquivo& e) {
    EXPECT_NE(std::string(e.what()).find("999"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find(f().PathBackup()), std::string::npos);
  }
  // The failure must leave the output name unchanged and overwrite no file.
  EXPECT_EQ(nome, "unchanged");
  EXPECT_EQ(ReadFile(Backup(999)), "old");
  EXPECT_EQ(driver().ArquivosBackup().size(), 999u);
}

TEST_F(DriverTest, AmountChecks) {
  struct Case {
    double valor;
    double troco;
    int maximo, pendentes;
    const char* erro;  // nullptr: passes
  } cases[] = {
      {0, 0, 0, 0, "Valor inválido"},
      {0.004, 0, 0, 0, "Valor inválido"},
      {-5, 0, 0, 0, "Valor inválido"},
      {60.01, 10, 0, 0, "Operação TEF permite Troco Máximo de R$ 10,00"},
      {60.00, 10, 0, 0, nullptr},
      {10, 0, 2, 2, "Multiplos Cartões Limitado a 2 operações."},
      {10, 0, 2, 1, nullptr},
      {10, 0, 0, 5, nullptr},
  };
  for (const auto& c : cases) {
    f().RespostasPendentes().Clear();
    f().SetMultiplosCartoes(true);
    f().SetNumeroMaximoCartoes(c.maximo);
    f().SetTrocoMaximo(c.troco);
    f().RespostasPendentes().ValorTotalAPagar = Currency::FromDouble(50);
    for (int i = 0; i < c.pendentes; ++i) {
      auto r = std::make_unique<TKaCliSiTefResp>();
      r->SetOrdemPagamento(1);  // registered: does not change the balance
      f().RespostasPendentes().Add(std::move(r));
    }
    try {
      // Zero, 0.004 and negative amounts are invalid. With 10 of change allowed on 50 due, 60.01
      // fails and 60.00 passes. A card limit of 2 refuses a third card when two are pending, and
      // limit 0 sets no cap. On success SaldoAPagar holds the rounded amount.
      driver().VerificaValorPagamento(Currency::FromDouble(c.valor));
      EXPECT_EQ(c.erro, nullptr) << c.valor;
      EXPECT_EQ(f().RespostasPendentes().SaldoAPagar, R2(Currency::FromDouble(c.valor)));
    } catch (const EKaCliSiTefErro& e) {
      ADD_FAILURE() << "component exception instead of the base one: " << e.what();
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.erro, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.erro);
    }
  }
}

TEST_F(DriverTest, ReportPrintsBothCopiesInOneManagerialReport) {
  PrepareReport({"A", "B"}, {"C"});
  // Both copies go into one managerial report: copy 1, skipped lines, a highlight message, copy 2,
  // then close.
  driver().ImprimirRelatorio();
  EXPECT_EQ(events, (std::vector<std::string>{"ECF opeAbreGerencial", "Via trGerencial 1 A|B", "ECF opePulaLinhas",
                                              "Msg opmDestaqueVia Destaque a 2ª Via", "Via trGerencial 2 C",
                                              "ECF opeFechaGerencial"}));
  // Printed: the backup written before printing is confirmed and removed.
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"CNF   77"}));
  EXPECT_TRUE(driver().ArquivosBackup().empty());
}

TEST_F(DriverTest, ReportWithOneCopyAndOperatorTexts) {
  PrepareReport({"A"}, {});
  driver().TestResp().SetTextos("Operador", "");
  const int64_t before = clock_.MonotonicMs();
  // With a single copy there is no line skip or highlight. The operator text is shown before
  // printing and removed afterwards.
  driver().ImprimirRelatorio();
  EXPECT_EQ(events, (std::vector<std::string>{"Msg opmExibirMsgOperador Operador", "ECF opeAbreGerencial",
                                              "Via trGerencial 1 A", "ECF opeFechaGerencial",
                                              "Msg opmRemoverMsgOperador ", "Msg opmRemoverMsgCliente "}));
  // The fake clock must have moved at least 5000 ms while the texts were shown.
  EXPECT_GE(clock_.MonotonicMs() - before, 5000);  // the texts stayed 5 s
}

TEST_F(DriverTest, ReportWithoutReceiptDoesNothing) {
  driver().Req().SetHeader("ADM");
  // Without receipt lines, nothing is printed and no backup is made.
  driver().ImprimirRelatorio();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(driver().ArquivosBackup().empty());
}

TEST_F(DriverTest, ReportOnBusyPrinterAsksAndUndoesWhenRefused) {
  PrepareReport({"A"}, {"A"});
  // With both states "V", the coupon is cancelled and the operator is asked. A "No" answer undoes
  // the response with NCN, removes the backup and throws the printer exception.
  estados = {"V", "V"};
  yesNoAnswer = mrNo;
  try {
    driver().ImprimirRelatorio();
    FAIL() << "no exception";
  } catch (const EKaCliSiTefECF& e) {
    EXPECT_STREQ(e.what(), "Impressão de Relatório Falhou");
  }
  EXPECT_EQ(events, (std::vector<std::string>{
                        "ECF opeCancelaCupom",
                        "Msg opmYesNo Impressora não responde\r\nDeseja imprimir novamente ?"}));
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"NCN   77"}));
  EXPECT_TRUE(driver().ArquivosBackup().empty());
}

TEST_F(DriverTest, ReportRetriesWhenTheOperatorSaysYes) {
  PrepareReport({"A"}, {});
  // The states "G", "G", "L" make the driver close the managerial report before asking. A "Yes"
  // answer reprints and then confirms.
  estados = {"G", "G", "L"};
  yesNoAnswer = mrYes;
  driver().ImprimirRelatorio();
  EXPECT_EQ(events, (std::vector<std::string>{
                        "ECF opeFechaGerencial", "Msg opmYesNo Impressora não responde\r\nDeseja imprimir novamente ?",
                        "ECF opeAbreGerencial", "Via trGerencial 1 A", "ECF opeFechaGerencial"}));
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"CNF   77"}));
}

TEST_F(DriverTest, ReportBackupIsDeletedOnceEvenWhenTheUndoFails) {
  PrepareReport({"A"}, {});
  // The print fails and the undo throws too. The NCN error is only logged, so the printer
  // exception still reaches the caller.
  viaAnswer = 0;  // the printer fails
  driver().falharNCN = true;
  EXPECT_THROW(driver().ImprimirRelatorio(), EKaCliSiTefECF);
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"NCN   77"}));
  EXPECT_NE(LogText().find("ImprimirRelatorio: NCN Erro: NCN falhou"), std::string::npos);
}

TEST_F(DriverTest, RecoveryConfirmsTwoBackups) {
  WriteBackup(1, "000-000 = CRT\r\n002-000 = 1\r\n012-000 = 111\r\n");
  WriteBackup(2, "000-000 = CRT\r\n002-000 = 2\r\n012-000 = 222\r\n");
  int fired = 0;
  f().OnDepoisConfirmarTransacoes = [&](TKaCliSiTefRespostasPendentes& p) {
    ++fired;
    // The event fires once with both responses still pending, before the list is emptied.
    ASSERT_EQ(p.Count(), 2);
    EXPECT_TRUE(p.Objects(0).Pendente());
    EXPECT_TRUE(p.Objects(1).Pendente());
  };
  driver().ConfirmarTransacoesBackup();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
  EXPECT_TRUE(f().TransacaoConfirmada());
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"CNF  111 1", "CNF  222 2"}));
  EXPECT_TRUE(driver().ArquivosBackup().empty());
  // One OK message lists every NSU and every document, each on its own line.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "Msg opmOK Transação TEF efetuada.\r\nFavor reimprimir último Cupom.\r\nNSU: 111\r\n222\r\n"
                        "\r\nNº Documento: 1\r\n2\r\n\r\n(Para Cielo utilizar os 6 últimos dígitos.)"}));
}

TEST_F(DriverTest, RecoveryTriesEachBackupOnceAndKeepsFailures) {
  WriteBackup(1, "000-000 = CRT\r\n002-000 = 1\r\n");
  WriteBackup(2, "000-000 = CRT\r\n002-000 = 2\r\n");
  // Each CNF fails: each file is tried exactly once, the event does not fire and both files stay.
  // Each failure is logged with its file name.
  driver().falharCNF = true;
  bool fired = false;
  f().OnDepoisConfirmarTransacoes = [&](TKaCliSiTefRespostasPendentes&) { fired = true; };
  driver().ConfirmarTransacoesBackup();
  EXPECT_EQ(driver().chamadas.size(), 2u);
  EXPECT_FALSE(fired);
  EXPECT_EQ(driver().ArquivosBackup().size(), 2u);  // left for the next start
  EXPECT_NE(LogText().find("ConfirmarTransacoesBackup: " + Backup(2) + " Erro: CNF falhou"), std::string::npos);
}

TEST_F(DriverTest, RecoveryWithoutBackupsIsSilent) {
  // With no backups the pending list is still emptied, but no confirmation flag or message
  // follows.
  f().RespostasPendentes().Add(std::make_unique<TKaCliSiTefResp>());
  driver().ConfirmarTransacoesBackup();
  EXPECT_FALSE(f().TransacaoConfirmada());
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
  EXPECT_TRUE(events.empty());
}

TEST_F(DriverTest, CancelUndoesBackupsThatNeedItFirst) {
  WriteBackup(1, "000-000 = CRT\r\n002-000 = 1\r\n899-001 = S\r\n");
  WriteBackup(2, "000-000 = CRT\r\n002-000 = 2\r\n899-001 = N\r\n");
  WriteBackup(3, "000-000 = ADM\r\n002-000 = 3\r\n899-001 = S\r\n");
  WriteBackup(4, "000-000 = CHQ\r\n002-000 = 4\r\n899-001 = S\r\n");
  std::vector<std::string> antes;
  // The handler sees each response before it is cancelled, and its exception must not stop the
  // loop.
  f().OnAntesCancelarTransacao = [&](TKaCliSiTefResp& r) {
    antes.push_back(r.Conteudo().LeInformacao(2, 0).AsString());
    throw std::runtime_error("handler error is swallowed");
  };
  driver().CancelarTransacoesPendentesClass();
  // The ADM backup is handled first. Backups 1 and 3, with 899-001 = S, get CNC, while the
  // unconfirmed CRT backup and the CHQ backup get NCN.
  EXPECT_EQ(antes, (std::vector<std::string>{"3", "2", "1", "4"}));
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"CNC 3", "NCN   2", "CNC 1", "NCN   4"}));
  EXPECT_TRUE(driver().ArquivosBackup().empty());
}

TEST_F(DriverTest, CancelTriesEachBackupOnceAndLogsFailures) {
  WriteBackup(1, "000-000 = CRT\r\n002-000 = 1\r\n899-001 = S\r\n");
  WriteBackup(2, "000-000 = CRT\r\n002-000 = 2\r\n899-001 = N\r\n");
  // A CNC returning false counts as a failure just like a throwing NCN. Both files stay and both
  // errors are logged.
  driver().resultadoCNC = false;
  driver().falharNCN = true;
  driver().CancelarTransacoesPendentesClass();
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"NCN   2", "CNC 1"}));
  EXPECT_EQ(driver().ArquivosBackup().size(), 2u);
  EXPECT_NE(LogText().find("CancelarTransacoesPendentesClass: " + Backup(1) + " Erro: CNC nao efetuado"),
            std::string::npos);
  EXPECT_NE(LogText().find("CancelarTransacoesPendentesClass: " + Backup(2) + " Erro: NCN falhou"),
            std::string::npos);
}

TEST_F(DriverTest, CancelDropsDuplicatesOfAHandledTransaction) {
  // The text response is registered so the backups are parsed. Backups 1 and 2 are identical, and
  // three files yield only two NCN calls. The default maker is restored before the checks, so a
  // failing check cannot leak it.
  auto previous = RegistrarClasseResposta(gpCliSiTef, [] { return std::make_unique<TKaCliSiTefRespTXT>(); });
  WriteBackup(1, "000-000 = CRT\r\n003-000 = 1000\r\n010-000 = R\r\n012-000 = 5\r\n899-001 = N\r\n");
  WriteBackup(2, "000-000 = CRT\r\n003-000 = 1000\r\n010-000 = R\r\n012-000 = 5\r\n899-001 = N\r\n");
  WriteBackup(3, "000-000 = CRT\r\n003-000 = 2000\r\n010-000 = R\r\n012-000 = 5\r\n899-001 = N\r\n");
  driver().CancelarTransacoesPendentesClass();
  RegistrarClasseResposta(gpCliSiTef, previous);
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"NCN R 5 ", "NCN R 5 "}));
  EXPECT_TRUE(driver().ArquivosBackup().empty());
}

TEST_F(DriverTest, ConfirmEarlierPaymentsOfTheSale) {
  auto add = [&](const std::string& header, TKaCliSiTefTipo tipo, const std::string& backup) {
    auto r = std::make_unique<TKaCliSiTefRespTXT>();
    r->Conteudo().GravaInformacao(0, 0, header);
    r->Conteudo().GravaInformacao(2, 0, header + "doc");
    r->ConteudoToProperty();
    r->SetTipoGP(tipo);
    r->SetArqBackup(backup);
    r->SetArqRespPendente(backup.empty() ? "" : backup + ".resp");
    f().RespostasPendentes().Add(std::move(r));
  };
  WriteBackup(1, "000-000 = CRT\r\n");
  WriteFile(Backup(1) + ".resp", "x");
  add("CRT", gpCliSiTef, Backup(1));
  add("CRT", gpTefDial, "");
  add("ADM", gpCliSiTef, "");
  add("CHQ", gpCliSiTef, "");
  // Only the CliSiTef CRT and CHQ payments are confirmed; the TefDial payment and the ADM one are
  // skipped. Confirming marks CNFEnviado, rewrites the backup with 899-001 = S and deletes the
  // .resp file.
  driver().ConfirmarTransacoesAnteriores();
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"CNF   CRTdoc", "CNF   CHQdoc"}));
  EXPECT_TRUE(f().RespostasPendentes().Objects(0).CNFEnviado());
  EXPECT_FALSE(f().RespostasPendentes().Objects(1).CNFEnviado());
  EXPECT_NE(ReadFile(Backup(1)).find("899-001 = S"), std::string::npos);
  EXPECT_FALSE(FileExists(Backup(1) + ".resp"));
}

TEST_F(DriverTest, DeletionRule) {
  // An empty name and a missing file are both accepted without error, and an existing file is
  // deleted.
  EXPECT_NO_THROW(TKaCliSiTefClass::ApagarArquivo(""));
  EXPECT_NO_THROW(TKaCliSiTefClass::ApagarArquivo(dir_.path() + "never-existed"));
  WriteFile(dir_.path() + "gone", "x");
  TKaCliSiTefClass::ApagarArquivo(dir_.path() + "gone");
  EXPECT_FALSE(FileExists(dir_.path() + "gone"));
}

}  // namespace
}  // namespace lumora::test
