/*
 * Tests the facade's own rules through TefFixture. The fixture provides f(), a driver() that
 * records calls in chamadas and fails on request through its falhar flags, recorded events, canned
 * answers such as ecfAnswer, estados, infoAnswer and yesNoAnswer, and the log text. The cases
 * cover defaults and setter limits, the checks Inicializar makes before enabling a driver, and how
 * printer answers map to results or EKaCliSiTefECF. They also cover how printer state and numbers
 * are parsed, and how pending responses are confirmed, cancelled and grouped.
 */
#include "tef/facade/KaCliSiTef.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "tef_fixture.h"

namespace lumora::test {
namespace {

class FacadeTest : public TefFixture {};

TEST_F(FacadeTest, DefaultsAfterConstruction) {
  TKaCliSiTef k;
  EXPECT_EQ(k.About(), "KaCliSiTef Ver: 4.3.4");
  // SetAbout is accepted but ignored; About always gives the version text.
  k.SetAbout("other");
  EXPECT_EQ(k.About(), "KaCliSiTef Ver: 4.3.4");
  EXPECT_EQ(k.NumVias(), 2);
  EXPECT_EQ(k.EsperaSTS(), 7);
  EXPECT_EQ(k.EsperaSleep(), 250);
  EXPECT_TRUE(k.AutoAtivarGP());
  EXPECT_TRUE(k.ExibirMsgAutenticacao());
  EXPECT_TRUE(k.AutoFinalizarCupom());
  EXPECT_FALSE(k.AutoEfetuarPagamento());
  EXPECT_FALSE(k.MultiplosCartoes());
  EXPECT_FALSE(k.ModoServico());
  EXPECT_EQ(k.NumeroMaximoCartoes(), 0);
  EXPECT_EQ(k.TrocoMaximo(), 0);
  EXPECT_EQ(k.GPAtual(), gpTefDial);
  EXPECT_EQ(k.TEF(), nullptr);
  ASSERT_NE(k.TEFCliSiTef(), nullptr);
  EXPECT_EQ(k.TEFCliSiTef()->Name(), "CliSiTef");
  EXPECT_FALSE(k.AguardandoResposta());
  EXPECT_FALSE(k.TecladoBloqueado());
  EXPECT_EQ(k.ArqResp(), "");
  EXPECT_FALSE(k.OnExibeMsg);
  EXPECT_EQ(k.Identificacao().NomeAplicacao(), "");
  // The application name is stored trimmed of surrounding blanks.
  k.Identificacao().SetNomeAplicacao("  Nimbo XE2 ");
  EXPECT_EQ(k.Identificacao().NomeAplicacao(), "Nimbo XE2");
}

TEST_F(FacadeTest, EmptyPathBackupReadsAsTheExecutableFolder) {
  // An empty PathBackup reads as the executable's folder plus "TEF". The override is cleared
  // afterwards so other tests see the real folder.
  SetExeDirForTesting(dir_.path());
  TKaCliSiTef k;
  EXPECT_EQ(k.PathBackup(), dir_.path() + "TEF");
  SetExeDirForTesting("");
}

TEST_F(FacadeTest, OperationsWithoutACurrentDriverFailClearly) {
  TKaCliSiTef k;
  try {
    // No driver exists for the default kind gpTefDial, so the call throws EKaCliSiTefErro naming
    // that kind.
    k.ATV();
    FAIL();
  } catch (const EKaCliSiTefErro& e) {
    EXPECT_STREQ(e.what(), "Gerenciador Padrão gpTefDial não disponível");
  }
  EXPECT_THROW(k.Resp(), EKaCliSiTefErro);
  EXPECT_FALSE(k.Inicializado(gpTefDial));
}

// The sale closing comes with its library: linked, FecharVenda closes the
// receipt; in a program without it (the service), it is refused, not skipped.
TEST_F(FacadeTest, SaleClosingRunsOnlyWhereItsLibraryIsLinked) {
  // With the fixture's closing registered, FecharVenda runs it, which shows in the log as
  // FinalizarCupom.
  f().FecharVenda();
  EXPECT_NE(LogText().find("FinalizarCupom"), std::string::npos);
  // Registering nullptr removes the closing and returns the one that was registered; it is put
  // back at the end so later tests keep it.
  const TKaCliSiTef::TFechamentoVenda linked = TKaCliSiTef::RegistrarFechamentoVenda(nullptr);
  ASSERT_TRUE(linked);
  try {
    f().FecharVenda();
    ADD_FAILURE() << "closed without a sale closing";
  } catch (const EKaCliSiTefErro& e) {
    EXPECT_STREQ(e.what(), "Fechamento da venda não disponível neste programa");
  }
  TKaCliSiTef::RegistrarFechamentoVenda(linked);
}

TEST_F(FacadeTest, GPAtualSelectsTheDriverOfItsKind) {
  f().SetGPAtual(gpCliSiTef);
  EXPECT_EQ(f().TEF(), f().TEFCliSiTef());
  f().SetGPAtual(gpTefDisc);
  EXPECT_EQ(f().GPAtual(), gpTefDisc);
  EXPECT_EQ(f().TEF(), f().TEFCliSiTef());  // the current driver stays
}

// On each pass, every required event is assigned and then those from step first onwards are
// cleared, so the message must name the first cleared one; this proves the order of the checks.
// EKaCliSiTefErro is caught before runtime_error, so a component exception fails the test even if
// it also derives from runtime_error. The driver must stay uninitialised either way.
TEST_F(FacadeTest, InicializarChecksTheRequiredEventsInOrder) {
  struct Step {
    std::function<void(TKaCliSiTef&)> clear;
    const char* message;
  } steps[] = {
      {[](TKaCliSiTef& k) { k.OnExibeMsg = nullptr; }, "Evento \"OnExibeMsg\" não programado"},
      {[](TKaCliSiTef& k) { k.OnComandaECF = nullptr; }, "Evento \"OnComandaECF\" não programado"},
      {[](TKaCliSiTef& k) { k.OnComandaImpressao = nullptr; }, "Evento \"OnComandaImpressão\" não programado"},
      {[](TKaCliSiTef& k) { k.OnComandaECFAbreVinculado = nullptr; },
       "Evento \"OnComandaECFAbreVinculado\" não programado"},
      {[](TKaCliSiTef& k) { k.OnComandaECFImprimeVia = nullptr; },
       "Evento \"OnComandaECFImprimeVia\" não programado"},
      {[](TKaCliSiTef& k) { k.OnInfoECF = nullptr; }, "Evento \"OnInfoECF\" não programado"},
  };
  // With every handler missing from the step on, the first one is reported.
  for (size_t first = 0; first < std::size(steps); ++first) {
    AssignRequiredEvents();
    for (size_t i = first; i < std::size(steps); ++i) steps[i].clear(f());
    try {
      f().Inicializar(gpCliSiTef);
      FAIL() << steps[first].message;
    } catch (const EKaCliSiTefErro&) {
      FAIL() << "component exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), steps[first].message);
    }
    EXPECT_FALSE(driver().Inicializado());
  }
}

TEST_F(FacadeTest, InicializarCreatesTheBackupFolderAndEnablesTheDriver) {
  // The trailing separator is dropped, and Inicializar creates the missing nested folders.
  f().SetPathBackup(dir_.path() + "a/b/TEF/");
  EXPECT_EQ(f().PathBackup(), dir_.path() + "a/b/TEF");
  f().Inicializar(gpCliSiTef);
  EXPECT_TRUE(DirectoryExists(dir_.path() + "a/b/TEF"));
  EXPECT_EQ(f().GPAtual(), gpCliSiTef);
  EXPECT_TRUE(driver().Inicializado());
  EXPECT_TRUE(driver().Habilitado());
  EXPECT_TRUE(f().Inicializado(gpCliSiTef));
  try {
    f().SetPathBackup(dir_.path() + "other");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "PathBackup não pode ser modificado com o KaCliSiTef Inicializado");
  }
  f().DesInicializar(gpNenhum);
  EXPECT_FALSE(driver().Inicializado());
  // Inicializar(gpNenhum) initialises every enabled driver; this one stayed enabled after
  // DesInicializar.
  f().Inicializar(gpNenhum);  // enabled drivers only
  EXPECT_TRUE(driver().Inicializado());
}

TEST_F(FacadeTest, InicializarReportsAMissingBackupFolder) {
  // A plain file in the path stops the folder from being created, and the message gives the path
  // after CR LF.
  WriteFile(dir_.path() + "file", "x");
  f().SetPathBackup(dir_.path() + "file/TEF");
  try {
    f().Inicializar(gpCliSiTef);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Diretório de Backup não existente:\r\n" + dir_.path() + "file/TEF");
  }
}

TEST_F(FacadeTest, DriverFailureBecomesConnectionError) {
  // When the driver fails to initialise, the facade calls its DesInicializar, disables it, logs
  // the driver's message and throws its own connection error.
  driver().falharInicializar = true;
  try {
    f().Inicializar(gpCliSiTef);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Erro ao conectar com servidor TEF");
  }
  EXPECT_FALSE(driver().Inicializado());
  EXPECT_FALSE(driver().Habilitado());
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"Inicializar", "DesInicializar"}));
  EXPECT_NE(LogText().find("falha de teste ao inicializar"), std::string::npos);

  // Through gpNenhum the driver's own message, ending in CR LF, is thrown instead of the
  // connection error.
  driver().SetHabilitado(true);
  try {
    f().Inicializar(gpNenhum);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "falha de teste ao inicializar\r\n");
  }
}

// EsperaSleep accepts 10 to 500 inclusive, and setting the same value twice doesn't throw. A
// negative card limit is stored as 0. PathBackup is trimmed of blanks and of its trailing
// separator.
TEST_F(FacadeTest, SetterRulesAndTexts) {
  struct Case {
    std::function<void()> set;
    const char* error;
  } cases[] = {
      {[&] { f().SetEsperaSleep(9); }, "Valor mínimo de EsperaSleep deve ser: 10"},
      {[&] { f().SetEsperaSleep(501); }, "Valor máximo de EsperaSleep deve ser: 500"},
      {[&] { f().SetEsperaSleep(10); }, nullptr},
      {[&] { f().SetEsperaSleep(500); }, nullptr},
      {[&] { f().SetEsperaSleep(500); }, nullptr},
  };
  for (const auto& c : cases) {
    try {
      c.set();
      EXPECT_EQ(c.error, nullptr);
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  EXPECT_EQ(f().EsperaSleep(), 500);
  f().SetNumeroMaximoCartoes(-3);
  EXPECT_EQ(f().NumeroMaximoCartoes(), 0);
  f().SetPathBackup("  /var/lib/tef/ ");
  EXPECT_EQ(f().PathBackup(), "/var/lib/tef");
}

TEST_F(FacadeTest, SaleFlagsCannotChangeWithPendingResponses) {
  // One pending response is enough to lock the three flags. Setting a flag to its current value is
  // still accepted, and only a change throws.
  f().RespostasPendentes().Add(std::make_unique<TKaCliSiTefResp>());
  struct Case {
    std::function<void(bool)> set;
    bool current;
    const char* name;
  } cases[] = {
      {[&](bool v) { f().SetMultiplosCartoes(v); }, false, "MultiplosCartoes"},
      {[&](bool v) { f().SetAutoEfetuarPagamento(v); }, false, "AutoEfetuarPagamento"},
      {[&](bool v) { f().SetAutoFinalizarCupom(v); }, true, "AutoFinalizarCupom"},
  };
  for (const auto& c : cases) {
    EXPECT_NO_THROW(c.set(c.current)) << c.name;
    try {
      c.set(!c.current);
      FAIL() << c.name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Existem Respostas Pendentes. Não é possível alterar \"") + c.name + "\"");
    }
  }
  f().RespostasPendentes().Clear();
  f().SetMultiplosCartoes(true);
  EXPECT_TRUE(f().MultiplosCartoes());
}

// SetArqLOG passes the new path only to drivers whose path still equals the facade's old one. A
// driver given its own path keeps it.
TEST_F(FacadeTest, ArqLOGFollowsDriversThatKeptTheOldValue) {
  const std::string old = f().ArqLOG();
  EXPECT_EQ(driver().ArqLOG(), old);
  f().SetArqLOG(dir_.path() + "novo.log");
  EXPECT_EQ(driver().ArqLOG(), dir_.path() + "novo.log");
  driver().SetArqLOG(dir_.path() + "own.log");
  f().SetArqLOG(dir_.path() + "third.log");
  EXPECT_EQ(driver().ArqLOG(), dir_.path() + "own.log");
}

// A negative handler answer means the operation wasn't handled, 0 means printing failed, and a
// positive answer is returned unchanged. Both errors are also written to the log, in the
// single-byte codepage.
TEST_F(FacadeTest, ComandarECFResults) {
  f().SetGPAtual(gpCliSiTef);
  struct Case {
    int answer;
    const char* error;
  } cases[] = {
      {-1, "Operação [opeAbreGerencial] não tratada em \"OnComandaECF\""},
      {0, "Erro ao imprimir comprovante \"TEF\""},
      {-5, "Operação [opeAbreGerencial] não tratada em \"OnComandaECF\""},
      {3, nullptr},
  };
  for (const auto& c : cases) {
    ecfAnswer = c.answer;
    try {
      EXPECT_EQ(f().ComandarECF(opeAbreGerencial), c.answer);
      EXPECT_EQ(c.error, nullptr);
    } catch (const EKaCliSiTefECF& e) {
      ASSERT_NE(c.error, nullptr);
      EXPECT_STREQ(e.what(), c.error);
      EXPECT_NE(LogText().find(Utf8ToAnsi(c.error)), std::string::npos);  // the log is Windows-1252
    }
  }
  // With no handler at all, ComandarECF throws, and the log still records the operation.
  f().OnComandaECF = nullptr;
  EXPECT_THROW(f().ComandarECF(opeFechaCupom), EKaCliSiTefECF);
  EXPECT_NE(LogText().find("KaCliSiTef ComandarECF: Oper: opeFechaCupom"), std::string::npos);
}

TEST_F(FacadeTest, OtherPrinterCommands) {
  struct Case {
    std::function<int(TKaCliSiTef&)> call;
    std::function<void(TKaCliSiTef&, int)> handler;
    const char* notHandled;
    const char* failed;
  } cases[] = {
      {[](TKaCliSiTef& k) { return k.ECFPagamento("01", 10.5); },
       [](TKaCliSiTef& k, int a) { k.OnComandaECFPagamento = [a](const std::string&, Currency, int& r) { r = a; }; },
       "\"OnComandaECFPagamento\" não tratada", "Erro ao executar \"OnComandaECFPagamento\""},
      {[](TKaCliSiTef& k) { return k.ECFAbreVinculado("123", "01", 10.5); },
       [](TKaCliSiTef& k, int a) {
         k.OnComandaECFAbreVinculado = [a](const std::string&, const std::string&, Currency, int& r) { r = a; };
       },
       "\"OnComandaECFAbreVinculado\" não tratado", "Erro ao executar \"OnComandaECFAbreVinculado\""},
      {[](TKaCliSiTef& k) { return k.ECFImprimeVia(trVinculado, 2, {"x"}); },
       [](TKaCliSiTef& k, int a) {
         k.OnComandaECFImprimeVia = [a](TKaCliSiTefTipoRelatorio, int, const std::vector<std::string>&, int& r) {
           r = a;
         };
       },
       "\"OnComandaECFImprimeVia\" não tratado", "Erro ao executar \"OnComandaECFImprimeVia\""},
      {[](TKaCliSiTef& k) { return k.ECFSubtotaliza(-1.5); },
       [](TKaCliSiTef& k, int a) { k.OnComandaECFSubtotaliza = [a](Currency, int& r) { r = a; }; },
       "\"OnComandaECFSubtotaliza\" não tratada", "Erro ao executar \"OnComandaECFSubtotaliza\""},
  };
  // Each command is tried with answers -1, 0 and 2: not handled, failed, and returned as is.
  for (const auto& c : cases) {
    for (auto [answer, text] : {std::pair<int, const char*>{-1, c.notHandled}, {0, c.failed}, {2, nullptr}}) {
      c.handler(f(), answer);
      try {
        EXPECT_EQ(c.call(f()), answer);
        EXPECT_EQ(text, nullptr);
      } catch (const EKaCliSiTefECF& e) {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(e.what(), text);
      }
    }
  }
  const std::string log = LogText();
  // Amounts are logged with a comma and two decimals, so 10.5 appears as "10,50".
  EXPECT_NE(log.find("KaCliSiTef ECFPagamento: Indice: 01 Valor: 10,50"), std::string::npos);
  EXPECT_NE(log.find("KaCliSiTef ECFAbreVinculado: COO: 123 Indice: 01 Valor: 10,50"), std::string::npos);
  EXPECT_NE(log.find("KaCliSiTef ECFImprimeVia: trVinculado Via: 2"), std::string::npos);
  EXPECT_NE(log.find("KaCliSiTef ECFSubtotaliza: DescAcres: -1,50"), std::string::npos);
  // A successful subtotal also prints the payments.
  EXPECT_EQ(events.back(), "ECF opeImprimePagamentos");
}

TEST_F(FacadeTest, SubtotalWithoutItsHandlerUsesTheGenericCommand) {
  // Without its own handler, the subtotal goes through ComandarECF with opeSubTotalizaCupom, which
  // the fixture records as "ECF <operation>".
  EXPECT_EQ(f().ECFSubtotaliza(0), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"ECF opeSubTotalizaCupom"}));
}

// Only the first character of the answer counts, upper-cased, so "Livre" gives 'L'. Any letter
// outside L, V, P, C, R, G, N and O throws with the explanation; so do an empty answer, a leading
// blank and a non-ASCII character.
TEST_F(FacadeTest, EstadoECFValidation) {
  const std::string explanation =
      "Retorno de \"OnInfoEcf( ineEstadoECF, Retorno )\" deve ser:\r\n\"L\" = Livre\r\n\"V\" = Venda de "
      "Itens\r\n\"P\" - Pagamento (ou SubTotal efetuado)\r\n\"C\" ou \"R\" - CDC ou Cupom Vinculado\r\n\"G\" ou "
      "\"R\" - Relatório Gerencial\r\n\"N\" - Recebimento Não Fiscal\r\n\"O\" - Outro";
  struct Case {
    const char* answer;
    char state;  // 0: error
  } cases[] = {{"l", 'L'}, {"Livre", 'L'}, {"v", 'V'}, {"C", 'C'}, {"g", 'G'}, {"R", 'R'}, {"n", 'N'},
               {"O", 'O'}, {"p", 'P'}, {"X", 0},     {"", 0},     {" L", 0},  {"\xC3\xA7", 0}};
  for (const auto& c : cases) {
    estados = {c.answer};
    try {
      EXPECT_EQ(f().EstadoECF(), c.state) << c.answer;
    } catch (const EKaCliSiTefECF& e) {
      EXPECT_EQ(c.state, 0) << c.answer;
      EXPECT_EQ(e.what(), explanation);
    }
  }
}

// Comma or dot decimals are read and blanks are trimmed. An unreadable or empty answer gives the
// default, and "1,005" reads as 1.0, so digits past the second decimal are dropped.
TEST_F(FacadeTest, InfoECF) {
  struct Case {
    const char* answer;
    int def;
    double value;
  } cases[] = {{"12,34", 0, 12.34}, {"12.34", 0, 12.34}, {" 7 ", 0, 7}, {"abc", 0, 0}, {"abc", 5, 5},
               {"1,005", 0, 1.0}, {"", 3, 3}};
  for (const auto& c : cases) {
    infoAnswer = c.answer;
    EXPECT_DOUBLE_EQ(f().InfoECFAsDouble(ineSubTotal, c.def), c.value) << c.answer;
  }
  infoAnswer = "abc";
  try {
    // With this particular default, an unreadable answer throws instead of returning the default.
    f().InfoECFAsDouble(ineTotalAPagar, -98787158);
    FAIL();
  } catch (const EKaCliSiTefErro& e) {
    EXPECT_STREQ(e.what(), "Erro na conversão do Valor Retornado de: OnInfoECF( ineTotalAPagar)");
  }
  // An exception thrown by the handler comes back as EKaCliSiTefECF with the same text and is
  // logged.
  f().OnInfoECF = [](TKaCliSiTefInfoECF, std::string&) { throw std::runtime_error("impressora desligada"); };
  try {
    f().InfoECFAsString(ineSubTotal);
    FAIL();
  } catch (const EKaCliSiTefECF& e) {
    EXPECT_STREQ(e.what(), "impressora desligada");
  }
  EXPECT_NE(LogText().find("KaCliSiTef   Erro: impressora desligada"), std::string::npos);
}

TEST_F(FacadeTest, DoExibeMsgReturnsTheHandlersAnswer) {
  yesNoAnswer = mrYes;
  EXPECT_EQ(f().DoExibeMsg(opmYesNo, "Continuar?"), mrYes);
  // Only opmYesNo returns the handler's answer; opmOK gives mrNone.
  EXPECT_EQ(f().DoExibeMsg(opmOK, "ok"), mrNone);
  int focus = 0;
  f().OnRestauraFocoAplicacao = [&](bool&) { ++focus; };
  f().DoExibeMsg(opmDestaqueVia, "x");
  f().DoExibeMsg(opmExibirMsgCliente, "y");
  // The focus handler runs once across the two operations, not once for each.
  EXPECT_EQ(focus, 1);
  EXPECT_NE(LogText().find("KaCliSiTef DoExibeMsg: Oper: opmYesNo Mensagem: Continuar?"), std::string::npos);
  f().OnExibeMsg = nullptr;
  EXPECT_EQ(f().DoExibeMsg(opmYesNo, "?"), mrNone);
}

// Handlers are called only when the state changes, so the second reqIniciando adds nothing; resp
// values are offset by 100 to tell the two kinds apart.
TEST_F(FacadeTest, StateChangesNotifyTheHost) {
  std::vector<int> seen;
  f().OnMudaEstadoReq = [&](TKaCliSiTefReqEstado e) { seen.push_back(e); };
  f().OnMudaEstadoResp = [&](TKaCliSiTefRespEstado e) { seen.push_back(100 + e); };
  f().SetEstadoReq(reqIniciando);
  f().SetEstadoReq(reqIniciando);
  f().SetEstadoResp(respProcessando);
  f().SetEstadoResp(respNenhum);
  EXPECT_EQ(seen, (std::vector<int>{1, 102, 100}));
}

TEST_F(FacadeTest, CRTConvertsAtTheBoundary) {
  f().SetGPAtual(gpCliSiTef);
  // The amount reaches the driver as its raw currency value, 10.5 as 105000, and the document text
  // in the single-byte codepage.
  EXPECT_TRUE(f().CRT(10.5, "01", "Doc-ção", 986, "4111", "", "", "03"));
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"CRT 105000 01 4111 03 Doc-\xE7\xE3o 986"}));
}

// true sends Confirma and false sends Desfaz. A driver failure gives false instead of an
// exception.
TEST_F(FacadeTest, ConfirmarTransacaoNeverThrows) {
  EXPECT_TRUE(f().ConfirmarTransacao(true, "123"));
  driver().falharFinalizar = true;
  EXPECT_FALSE(f().ConfirmarTransacao(false, "124"));
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"Confirma 123", "Desfaz 124"}));
}

// The first response's CNF fails, so its backup is kept and the error is logged, but the loop goes
// on. The second is already marked as sent, so no CNF is sent for it and only its file is removed.
// The handler sees both responses before the list is cleared.
TEST_F(FacadeTest, ConfirmarTransacoesPendentesGoesOnAfterAFailure) {
  ForceDirectories(f().PathBackup());
  f().SetGPAtual(gpCliSiTef);
  for (const char* doc : {"1", "2"}) {
    auto r = std::make_unique<TKaCliSiTefRespTXT>();
    r->Conteudo().GravaInformacao(2, 0, doc);
    r->ConteudoToProperty();
    r->SetTipoGP(gpCliSiTef);
    std::string backup = f().PathBackup() + "/b" + doc;
    WriteFile(backup, "x");
    r->SetArqBackup(backup);
    f().RespostasPendentes().Add(std::move(r));
  }
  f().RespostasPendentes().Objects(1).SetCNFEnviado(true);  // only needs its files removed
  driver().falharCNF = true;
  int fired = 0;
  f().OnDepoisConfirmarTransacoes = [&](TKaCliSiTefRespostasPendentes& p) {
    ++fired;
    EXPECT_EQ(p.Count(), 2);
    EXPECT_FALSE(p.Objects(0).CNFEnviado());
  };
  f().ConfirmarTransacoesPendentes();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(driver().chamadas, (std::vector<std::string>{"CNF   1"}));
  EXPECT_TRUE(FileExists(f().PathBackup() + "/b1"));   // kept for recovery at the next start
  EXPECT_FALSE(FileExists(f().PathBackup() + "/b2"));
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
  EXPECT_NE(LogText().find("ConfirmarTransacoesPendentes: Erro: CNF falhou"), std::string::npos);
}

// The exception from the handler propagates, but the list is still emptied.
TEST_F(FacadeTest, PendingListIsClearedEvenWhenTheHandlerThrows) {
  f().RespostasPendentes().Add(std::make_unique<TKaCliSiTefResp>());
  f().OnDepoisCancelarTransacoes = [](TKaCliSiTefRespostasPendentes&) { throw std::runtime_error("x"); };
  EXPECT_THROW(f().CancelarTransacoesPendentes(), std::runtime_error);
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
}

TEST_F(FacadeTest, CancelarTransacoesPendentesInServiceModeDoesNothing) {
  f().Inicializar(gpCliSiTef);
  // A backup file in the driver's naming scheme, so ArquivosBackup finds it.
  WriteFile(f().PathBackup() + "/KaCliSiTef_CliSiTef_001.tef", "000-000 = CRT\r\n899-001 = N\r\n");
  f().RespostasPendentes().Add(std::make_unique<TKaCliSiTefResp>());
  bool fired = false;
  f().OnDepoisCancelarTransacoes = [&](TKaCliSiTefRespostasPendentes&) { fired = true; };
  // In service mode, cancelling leaves the list, the backup file and the handler untouched.
  f().SetModoServico(true);
  f().CancelarTransacoesPendentes();
  EXPECT_FALSE(fired);
  EXPECT_EQ(f().RespostasPendentes().Count(), 1);
  EXPECT_EQ(driver().ArquivosBackup().size(), 1u);

  // Outside service mode the handler fires, the list and backups are cleared, and the driver
  // receives NCN.
  f().SetModoServico(false);
  f().CancelarTransacoesPendentes();
  EXPECT_TRUE(fired);
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
  EXPECT_TRUE(driver().ArquivosBackup().empty());
  EXPECT_EQ(driver().chamadas.back(), "NCN   ");
}

// Responses with the same payment index are summed into one group, so "01" totals 10 + 2.5 = 12.5.
// Groups with order 0 come first, in the order their index first appears, followed by order 1
// ("04") and then order 2 ("03").
TEST_F(FacadeTest, GroupsPendingPaymentsByFormAndOrder) {
  auto add = [&](const char* indice, int ordem, double valor) {
    auto r = std::make_unique<TKaCliSiTefRespTXT>();
    TKaCliSiTefInformacao i;
    i.SetAsFloat(valor);
    r->Conteudo().GravaInformacao(3, 0, i);
    r->ConteudoToProperty();
    r->SetIndiceFPG_ECF(indice);
    r->SetOrdemPagamento(ordem);
    f().RespostasPendentes().Add(std::move(r));
  };
  add("01", 0, 10);
  add("02", 0, 5);
  add("01", 0, 2.5);
  add("03", 2, 1);
  add("04", 1, 1);
  TKaCliSiTefArrayGrupoRespostasPendentes g;
  f().AgruparRespostasPendentes(g);
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].IndiceFPG_ECF, "01");
  EXPECT_EQ(g[0].Total, Currency::FromDouble(12.5));
  EXPECT_EQ(g[1].IndiceFPG_ECF, "02");
  EXPECT_EQ(g[2].IndiceFPG_ECF, "04");
  EXPECT_EQ(g[3].IndiceFPG_ECF, "03");
}

}  // namespace
}  // namespace lumora::test
