// The file exchange with a TEF manager: request files, status files, the
// waits and the manager's automatic start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/paths.h"
#include "troca_fixture.h"

namespace lumora::test {
namespace {

// Exercises the low-level request exchange with the manager double. A request is written to a
// temporary file and renamed to the request path. The driver then waits in 250 ms slices for a
// status file that must match the request's header, sequence number and trailer, and after that
// for a response file under the same rules. The sequence number starts from the fixture clock's
// second of the day and grows by one with each request, including requests taken back. Only one
// exchange may be in progress at a time, and the driver must be initialised first; if the manager
// is absent it can be started from a configured executable.
constexpr int kIdInicial = 15 * 3600 + 48 * 60 + 41;  // second of the day of the fixture's clock

class TrocaRequisicaoTest : public TrocaFixture {
 protected:
  // This fixture does not initialise in its constructor, so tests can change the configuration
  // before the first ATV.
  void Inicializar() { f().Inicializar(gpTefDial); }
};

TEST_F(TrocaRequisicaoTest, ConfigurationGivesTheFivePathsUnderTheExchangeFolder) {
  // The temporary file and the request file are kept under req/, while the status and response
  // files are kept under resp/.
  const std::string pasta = dir_.path() + "troca/";
  EXPECT_EQ(Dial().ArqTmp(), pasta + "req/TefDial.tmp");
  EXPECT_EQ(Dial().ArqReq(), pasta + "req/TefDial.001");
  EXPECT_EQ(Dial().ArqSTS(), pasta + "resp/TefDial.sts");
  EXPECT_EQ(Dial().ArqResp(), pasta + "resp/TefDial.001");
  EXPECT_EQ(Dial().GPExeName(), "");
  EXPECT_NE(dynamic_cast<TKaCliSiTefRespTXT*>(&Dial().Resp()), nullptr);
  EXPECT_EQ(TKaCliSiTefClassTroca::PastaTrocaPadrao("X"), ExeDir() + "TEF/troca/X/");
}

TEST_F(TrocaRequisicaoTest, InitialisationChecksTheManagerWithAnATV) {
  Inicializar();
  EXPECT_TRUE(Dial().Inicializado());
  EXPECT_TRUE(Dial().Habilitado());
  ASSERT_EQ(gp->requisicoes.size(), 1u);
  // The first request after initialisation carries sequence number kIdInicial + 1.
  EXPECT_EQ(gp->requisicoes[0], "000-000 = ATV\r\n001-000 = " + std::to_string(kIdInicial + 1) + "\r\n999-999 = 0\r\n");
  EXPECT_EQ(f().EstadoReq(), reqFinalizada);
  // The temporary file was renamed away and the status file was deleted after it was read.
  EXPECT_FALSE(FileExists(Dial().ArqTmp()));
  EXPECT_FALSE(FileExists(Dial().ArqSTS()));
  const std::string log = LogText();
  EXPECT_NE(log.find("TefDial IniciarRequisicao: ATV"), std::string::npos);
  EXPECT_NE(log.find("TefDial FinalizarRequisicao: ATV, Renomeando: " + Dial().ArqTmp() + " para: " + Dial().ArqReq()),
            std::string::npos);
  EXPECT_NE(log.find("TefDial FinalizarRequisicao: ATV, Fim da Espera de: " + Dial().ArqSTS() + " Recebido"),
            std::string::npos);
}

TEST_F(TrocaRequisicaoTest, CRTRequestFileInSortedOrder) {
  f().SetAutoFinalizarCupom(false);
  Inicializar();
  EXPECT_TRUE(f().CRT(10.00, "01", "123"));
  // Initialisation and the CRT's own check of the manager took two numbers.
  EXPECT_EQ(gp->Cabecalhos(), (std::vector<std::string>{"ATV", "ATV", "CRT"}));
  // Fields are written in ascending order of code. The amount 10.00 becomes 1000.
  EXPECT_EQ(gp->Ultima("CRT"), "000-000 = CRT\r\n001-000 = " + std::to_string(kIdInicial + 3) +
                                   "\r\n002-000 = 123\r\n003-000 = 1000\r\n004-000 = 0\r\n"
                                   "701-000 = Nimbo XE2 1.0.12\r\n706-000 = 1\r\n716-000 = Tornavia transportes\r\n"
                                   "999-999 = 0\r\n");
  EXPECT_EQ(Dial().IDSeq(), kIdInicial + 3);
}

TEST_F(TrocaRequisicaoTest, IdentificationLines) {
  struct Caso {
    bool subtotaliza, autoPagamento;
    std::string nome, versao, razao;
    std::string esperado;  // the lines 701 to 716
  };
  // Field 706-000 is 3 only when the subtotal callback is set and automatic payment is off;
  // otherwise it is 1. An empty name drops 701-000 and an empty version drops its suffix. An empty
  // company name drops 716-000, and when both the name and the company name are empty all three
  // lines disappear.
  const std::vector<Caso> casos = {
      {true, false, "Nimbo XE2", "1.0.12", "Tornavia", "701-000 = Nimbo XE2 1.0.12\r\n706-000 = 3\r\n716-000 = Tornavia\r\n"},
      {true, true, "Nimbo XE2", "1.0.12", "Tornavia", "701-000 = Nimbo XE2 1.0.12\r\n706-000 = 1\r\n716-000 = Tornavia\r\n"},
      {false, false, "Nimbo XE2", "", "", "701-000 = Nimbo XE2\r\n706-000 = 1\r\n"},
      {false, false, "", "", "Tornavia", "706-000 = 1\r\n716-000 = Tornavia\r\n"},
      {true, false, "", "", "", ""},
  };
  Inicializar();
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado);
    if (c.subtotaliza) f().OnComandaECFSubtotaliza = [](Currency, int& r) { r = 1; };
    else f().OnComandaECFSubtotaliza = nullptr;
    f().SetAutoEfetuarPagamento(c.autoPagamento);
    f().Identificacao().SetNomeAplicacao(c.nome);
    f().Identificacao().SetVersaoAplicacao(c.versao);
    f().Identificacao().SetRazaoSocial(c.razao);
    EXPECT_TRUE(f().ADM(gpTefDial));
    const std::string adm = gp->Ultima("ADM");
    // The comparison skips everything up to the end of the sequence-number line, so only the
    // identification lines and the trailer are compared.
    const size_t inicio = adm.find("\r\n", adm.find("001-000")) + 2;
    EXPECT_EQ(adm.substr(inicio), c.esperado + "999-999 = 0\r\n");
  }
}

TEST_F(TrocaRequisicaoTest, StatusOfAnotherRequestIsRejected) {
  struct Caso {
    const char* nome;
    TArquivoGP status;
  };
  // The three statuses are wrong in one way each: a sequence number off by one, no trailer, or
  // another request's header.
  TArquivoGP idErrado;
  idErrado.deslocamentoId = 1;
  TArquivoGP semTrailer;
  semTrailer.trailer = false;
  TArquivoGP outroCabecalho;
  outroCabecalho.cabecalho = "ADM";
  Inicializar();
  for (const Caso& c : {Caso{"id", idErrado}, Caso{"trailer", semTrailer}, Caso{"cabecalho", outroCabecalho}}) {
    SCOPED_TRACE(c.nome);
    gp->Roteiro("ATV", TRoteiroGP{c.status, {}});
    try {
      f().ATV(gpTefDial);
      FAIL() << "accepted";
    } catch (const EKaCliSiTefSTSInvalido& e) {
      EXPECT_STREQ(e.what(), "Falha na comunicação com o Gereciador Padrão: TefDial");
    }
    // A rejected status leaves no request, no response content, no status file and no pending
    // wait.
    EXPECT_EQ(Dial().Req().Header(), "");
    EXPECT_EQ(Dial().Req().Conteudo().Count(), 0);
    EXPECT_EQ(Dial().Resp().Conteudo().Count(), 0);
    EXPECT_FALSE(FileExists(Dial().ArqSTS()));
    EXPECT_FALSE(Dial().AguardandoResposta());
  }
}

TEST_F(TrocaRequisicaoTest, StatusWaitEndsAtItsBound) {
  // The request is taken in the first round; a status written in round 29
  // (7250 ms) is still seen by the last look, round 30 is too late.
  struct Caso {
    int atraso;  // rounds after the one that took the request
    bool responde;
  };
  Inicializar();
  // A delay of 27 rounds is still answered within the wait. A delay of 28 rounds is too late and
  // raises the no-answer error.
  for (const Caso c : {Caso{27, true}, Caso{28, false}}) {
    SCOPED_TRACE(c.atraso);
    TArquivoGP status;
    status.atraso = c.atraso;
    gp->Roteiro("ATV", TRoteiroGP{status, {}});
    if (c.responde) {
      EXPECT_NO_THROW(f().ATV(gpTefDial));
    } else {
      EXPECT_THROW(f().ATV(gpTefDial), EKaCliSiTefGPNaoResponde);
    }
  }
}

TEST_F(TrocaRequisicaoTest, ManagerThatDoesNotAnswer) {
  Inicializar();
  gp->ativo = false;
  std::vector<int> segundos;
  // The status wait reports the whole seconds left, from 6 down to 0 over the 29 slices. It then
  // reports -1 once when it ends.
  f().OnAguardaResp = [&](const std::string& arquivo, int s, bool&) {
    EXPECT_EQ(arquivo, Dial().ArqSTS());
    segundos.push_back(s);
  };
  const int64_t inicio = clock_.MonotonicMs();
  try {
    f().ATV(gpTefDial);
    FAIL() << "no exception";
  } catch (const EKaCliSiTefGPNaoResponde& e) {
    EXPECT_STREQ(e.what(), "O gerenciador padrão TefDial não está ativo !");
  }
  // Seven seconds in slices of 250 ms; the host saw the seconds left, then -1.
  EXPECT_EQ(clock_.MonotonicMs() - inicio, 7250);
  ASSERT_EQ(segundos.size(), 30u);
  EXPECT_EQ(segundos.front(), 6);
  EXPECT_EQ(segundos[28], 0);
  EXPECT_EQ(segundos.back(), -1);
  EXPECT_FALSE(Dial().AguardandoResposta());
  EXPECT_NE(LogText().find("TefDial FinalizarRequisicao: ATV, Fim da Espera de: " + Dial().ArqSTS() + " N\xE3o recebido"),
            std::string::npos);
  // The request was taken back: a manager that starts now finds nothing.
  EXPECT_FALSE(FileExists(Dial().ArqReq()));
  gp->ativo = true;
  gp->Passo();
  EXPECT_EQ(gp->requisicoes.size(), 1u);
}

TEST_F(TrocaRequisicaoTest, ManagerIsStartedAutomatically) {
  const std::string marca = dir_.path() + "gp_iniciado";
  const std::string programa = dir_.path() + "gerenciador.sh";
  WriteFile(programa, "#!/bin/sh\necho ok > '" + marca + "'\n");
  ::chmod(programa.c_str(), 0755);
  Dial().SetGPExeName(programa);
  gp->ativo = false;
  gp->ativacao = marca;
  // The double is told to wait for activation only after the driver has shown its automatic-start
  // message.
  ecf.aoRegistrar = [&](const std::string& e) {
    if (e == "Msg opmOK O Gerenciador Padrão não está ativo e será ativado automaticamente!") gp->aguardarAtivacao = true;
  };
  Inicializar();
  EXPECT_TRUE(FileExists(marca));
  EXPECT_EQ(ecf.Contar("Msg opmOK O Gerenciador Padrão não está ativo"), 1);
  // The first ATV was taken back; the started manager answered the second.
  EXPECT_EQ(gp->Cabecalhos(), std::vector<std::string>{"ATV"});
  // The first ATV used kIdInicial + 1 and was taken back, so the ATV that was answered carries
  // kIdInicial + 2.
  EXPECT_EQ(TGerenciadorTeste::Campo(gp->requisicoes[0], "001-000"), std::to_string(kIdInicial + 2));
  EXPECT_NE(LogText().find("TefDial AtivarGP: " + programa), std::string::npos);
}

TEST_F(TrocaRequisicaoTest, ManagerStartFailures) {
  gp->ativo = false;
  // Without automatic start the missing manager does not stop the
  // initialisation; the operations fail later.
  Dial().SetAutoAtivarGP(false);
  Inicializar();
  EXPECT_TRUE(Dial().Inicializado());
  EXPECT_THROW(f().ATV(gpTefDial), EKaCliSiTefGPNaoResponde);

  // Starting the manager with no executable name fails with its own message. A path that cannot be
  // started fails with a message that includes the path.
  try {
    Dial().AtivarGP();
    FAIL();
  } catch (const EKaCliSiTefErro& e) {
    EXPECT_STREQ(e.what(), "Nome do executável do Gerenciador Padrão não definido");
  }
  Dial().SetGPExeName(dir_.path() + "nao_existe");
  try {
    Dial().AtivarGP();
    FAIL();
  } catch (const EKaCliSiTefErro& e) {
    EXPECT_EQ(std::string(e.what()), "Não foi possível iniciar o Gerenciador Padrão:\r\n" + dir_.path() + "nao_existe");
  }
  // With automatic start and no program the initialisation fails.
  f().DesInicializar(gpTefDial);
  Dial().SetAutoAtivarGP(true);
  Dial().SetGPExeName("");
  try {
    Inicializar();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Erro ao conectar com servidor TEF");
  }
  EXPECT_FALSE(Dial().Inicializado());
}

TEST_F(TrocaRequisicaoTest, InterruptedResponseWait) {
  Inicializar();
  gp->Roteiro("ADM", TRoteiroGP{});  // acknowledged, never answered
  std::vector<int> segundos;
  // Only the response wait is tracked. It reports elapsed whole seconds, so the counts are 0 for
  // three slices, 1 for four, then 2. The ninth call interrupts the wait, and one final -1
  // follows.
  f().OnAguardaResp = [&](const std::string& arquivo, int s, bool& interromper) {
    if (arquivo != Dial().ArqResp()) return;
    segundos.push_back(s);
    if (segundos.size() == 9) interromper = true;
  };
  std::vector<TKaCliSiTefRespEstado> estados;
  f().OnMudaEstadoResp = [&](TKaCliSiTefRespEstado e) { estados.push_back(e); };
  EXPECT_THROW(f().ADM(gpTefDial), EKaCliSiTefArquivo);
  EXPECT_EQ(segundos, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 2, 2, -1}));
  EXPECT_FALSE(Dial().AguardandoResposta());
  EXPECT_FALSE(FileExists(Dial().ArqReq()));
  // The response state moves from waiting, to none when the wait is interrupted, to concluded.
  EXPECT_EQ(estados, (std::vector<TKaCliSiTefRespEstado>{respAguardandoResposta, respNenhum, respConcluida}));
  EXPECT_NE(LogText().find("TefDial LerRespostaRequisicao: ADM, Fim da Espera de: " + Dial().ArqResp() +
                           " N\xE3o recebido"),
            std::string::npos);
}

TEST_F(TrocaRequisicaoTest, ResponsesOfOtherRequestsAreDiscarded) {
  Inicializar();
  TArquivoGP idErrado = Aprovada();
  idErrado.deslocamentoId = -1;
  TArquivoGP semTrailer = Aprovada();
  semTrailer.trailer = false;
  TArquivoGP boa = Aprovada({"030-000 = OPERACAO OK"});
  boa.atraso = 3;
  // The first two responses do not match the request. Each is logged and discarded, and the third,
  // sent after a delay of 3, is accepted.
  gp->Roteiro("ADM", TRoteiroGP{TArquivoGP{}, {idErrado, semTrailer, boa}});
  EXPECT_TRUE(f().ADM(gpTefDial));
  EXPECT_EQ(ecf.Contar("Msg opmOK OPERACAO OK"), 1);
  const std::string log = LogText();
  size_t n = 0;
  for (size_t p = log.find("Arquivo inv\xE1lido desprezado"); p != std::string::npos;
       p = log.find("Arquivo inv\xE1lido desprezado", p + 1))
    ++n;
  EXPECT_EQ(n, 2u);
  // The discard log quotes the file's path and its content.
  EXPECT_NE(log.find("TefDial LerRespostaRequisicao: ADM, Arquivo inv\xE1lido desprezado: \"" + Dial().ArqResp() +
                     "\"\r\n000-000 = ADM\r\n"),
            std::string::npos);
  EXPECT_FALSE(FileExists(Dial().ArqResp()));
}

TEST_F(TrocaRequisicaoTest, OneExchangeAtATime) {
  Inicializar();
  std::string erro;
  // A nested ATV inside the wait callback must be refused. It is tried only once and never on the
  // final -1 call.
  f().OnAguardaResp = [&](const std::string&, int s, bool&) {
    if (s < 0 || !erro.empty()) return;
    try {
      Dial().ATV();
    } catch (const std::runtime_error& e) {
      erro = e.what();
    }
  };
  f().ATV(gpTefDial);
  EXPECT_EQ(erro, "Requisição anterior não concluida");
}

TEST_F(TrocaRequisicaoTest, HostSeesTheRequestBeforeItIsHandedOver) {
  Inicializar();
  std::vector<TKaCliSiTefReqEstado> estados;
  f().OnMudaEstadoReq = [&](TKaCliSiTefReqEstado e) { estados.push_back(e); };
  // A field added in the callback before the rename reaches the manager as part of the request.
  f().OnAntesFinalizarRequisicao = [&](TKaCliSiTefReq& req) { req.GravaInformacao(777, 0, "EXTRA"); };
  f().ATV(gpTefDial);
  EXPECT_EQ(TGerenciadorTeste::Campo(gp->Ultima("ATV"), "777-000"), "EXTRA");
  EXPECT_EQ(estados, (std::vector<TKaCliSiTefReqEstado>{reqIniciando, reqCriandoArquivo, reqAguardandoResposta,
                                                         reqConferindoResposta, reqFinalizada}));
}

TEST_F(TrocaRequisicaoTest, RequestsNeedAnInitialisedDriver) {
  // Without initialisation the request fails before any file is written.
  EXPECT_THROW(Dial().ATV(), EKaCliSiTefGPNaoInicializado);
  EXPECT_TRUE(gp->requisicoes.empty());
}

}  // namespace
}  // namespace lumora::test
