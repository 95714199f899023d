// The CliSiTef driver's life: construction, binding of the library's entry
// points, configuration and its result codes, release, PIN-pad operations.
#include <gtest/gtest.h>

#include "clisitef_fixture.h"
#include "platform/dynlib.h"
#include "platform/paths.h"

namespace lumora::test {
namespace {

// This is the exception text every driver operation raises while the library's entry points are
// not bound.
const std::string kErroIniciar = "Erro ao iniciar \"TEF\"";

// Runs the action and returns the what() text of any std::exception it throws, or a fixed marker
// when it returns normally. This lets tests compare messages with EXPECT_EQ. Exceptions not
// derived from std::exception pass through.
std::string Mensagem(const std::function<void()>& acao) {
  try {
    acao();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(sem exceção)";
}

// An empty subclass that only gives these tests their own fixture name.
class CliSiTefBindingTest : public CliSiTefTest {};

// A fresh driver reports the fixed CliSiTef operation codes (ADM 110, ATV 111, CNC 200, reprint
// 112, CRT 0, CHQ 1). It starts with no address, operator or restrictions, and is neither
// initialised nor bound.
TEST_F(CliSiTefBindingTest, StateAfterCreation) {
  TKaCliSiTef k;
  TKaCliSiTefCliSiTef* drv = DriverCliSiTef(k);
  ASSERT_NE(drv, nullptr);
  EXPECT_EQ(drv->Name(), "CliSiTef");
  EXPECT_EQ(drv->Tipo(), gpCliSiTef);
  EXPECT_EQ(drv->OperacaoATV(), 111);
  EXPECT_EQ(drv->OperacaoADM(), 110);
  EXPECT_EQ(drv->OperacaoCRT(), 0);
  EXPECT_EQ(drv->OperacaoCHQ(), 1);
  EXPECT_EQ(drv->OperacaoCNC(), 200);
  EXPECT_EQ(drv->OperacaoReImpressao(), 112);
  EXPECT_EQ(drv->EnderecoIP(), "");
  EXPECT_EQ(drv->Operador(), "");
  EXPECT_EQ(drv->Restricoes(), "");
  EXPECT_FALSE(drv->ModoServico());
  EXPECT_FALSE(drv->Inicializado());
  EXPECT_FALSE(drv->DLLCarregada());
  EXPECT_EQ(drv->ArqReq(), "");
  EXPECT_EQ(drv->GPExeName(), "");
  EXPECT_NE(dynamic_cast<TKaCliSiTefRespCliSiTef*>(&drv->Resp()), nullptr);
  EXPECT_EQ(drv->Resp().TipoGP(), gpCliSiTef);
  // Selecting gpCliSiTef makes TEF() return the same object that DriverCliSiTef found.
  k.SetGPAtual(gpCliSiTef);
  EXPECT_EQ(k.TEF(), drv);

  // Asking for 3 copies still reads back 2, so the setter does not change the copy count on this
  // driver.
  drv->SetNumVias(3);
  EXPECT_EQ(drv->NumVias(), 2);
  // Local activation is refused with an exception, yet VerificaAtivo does not throw.
  EXPECT_EQ(Mensagem([&] { drv->AtivarGP(); }), "CliSiTef não pode ser ativado localmente");
  EXPECT_NO_THROW(drv->VerificaAtivo());
}

// Properties keep UTF-8 text and return it unchanged. Only TextoParametrosAdicionais, the string
// handed to the library, is converted. It wraps the lines in brackets and appends the fixed
// ValorIncluiTaxa block.
TEST_F(CliSiTefBindingTest, PropertiesConvertAtTheirBoundary) {
  d().SetOperador("João");
  EXPECT_EQ(d().Operador(), "João");
  d().SetParametrosAdicionais({"Nome=Conceição"});
  EXPECT_EQ(d().ParametrosAdicionais(), std::vector<std::string>{"Nome=Conceição"});
  // Towards the library the text is Windows-1252.
  EXPECT_EQ(d().TextoParametrosAdicionais(), "[Nome=Concei\xE7\xE3o];{ValorIncluiTaxa=0;};");
}

// The folder holds no library, so binding fails at ConfiguraIntSiTefInterativoEx. The exception
// names only the file, the log gets the full path plus the loader's reason, and the driver stays
// uninitialised.
TEST_F(CliSiTefBindingTest, MissingLibrary) {
  d().SetPathDLL(dir_.path() + "nada");
  EXPECT_EQ(Mensagem([&] { d().SetInicializado(true); }),
            "Erro ao carregar a função:ConfiguraIntSiTefInterativoEx de: CliSiTef32I.dll");
  EXPECT_FALSE(d().Inicializado());
  // The loader's own reason goes to the log.
  EXPECT_NE(LogText().find("CarregarFuncao: ConfiguraIntSiTefInterativoEx de " + dir_.path() + "nada/CliSiTef32I.dll: "),
            std::string::npos);
  // Through the facade the driver's failure becomes its connection error.
  EXPECT_EQ(Mensagem([&] { f().Inicializar(gpCliSiTef); }), "Erro ao conectar com servidor TEF");
}

// None of these operations may run before initialisation, and each throws kErroIniciar. The loop
// index is streamed so a failing operation is named.
TEST_F(CliSiTefBindingTest, OperationsNeedTheLibraryBound) {
  const std::vector<std::function<void()>> ops = {
      [&] { d().DefineMensagemPermanentePinPad("X"); },
      [&] { d().VerificarPresencaPinPad(); },
      [&] { d().ObtemQuantidadeTransacoesPendentes(0, ""); },
      [&] { d().LerCartaoSeguro(); },
      [&] {
        std::string r;
        d().LerTrilha3(r);
      },
      [&] { d().ADM(); },
      [&] { d().FinalizarTransacao(true, "1"); },
  };
  for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(Mensagem(ops[i]), kErroIniciar) << "operação " << i;
}

// The partial library lacks VerificaPresencaPinPad, so initialisation fails and DLLCarregada stays
// false. The entry points bound before it still work: the pin-pad message and the pending count
// reach the library, as its call log shows. Presence checking still throws.
TEST_F(CliSiTefBindingTest, MissingExportKeepsTheFirstElevenBound) {
  TestLib lib(TestLibPartialDir());
  d().SetPathDLL(TestLibPartialDir());
  EXPECT_EQ(Mensagem([&] { d().SetInicializado(true); }),
            "Erro ao carregar a função:VerificaPresencaPinPad de: CliSiTef32I.dll");
  EXPECT_FALSE(d().Inicializado());
  EXPECT_FALSE(d().DLLCarregada());
  EXPECT_EQ(d().DefineMensagemPermanentePinPad("OLA"), 0);
  // EncodeDate(2025, 1, 2) reaches the library as 20250102, joined to the second argument by a
  // bar.
  EXPECT_EQ(d().ObtemQuantidadeTransacoesPendentes(EncodeDate(2025, 1, 2), "77"), 7);
  EXPECT_EQ(Mensagem([&] { d().VerificarPresencaPinPad(); }), kErroIniciar);
  EXPECT_EQ(lib.Calls(), (std::vector<std::string>{"pinpad-message OLA", "pending 20250102|77"}));
  // Retrying binds only what is missing and fails the same way.
  EXPECT_EQ(Mensagem([&] { d().SetInicializado(true); }),
            "Erro ao carregar a função:VerificaPresencaPinPad de: CliSiTef32I.dll");
}

// The folder is trimmed of spaces and tabs and given exactly one separator, so all four forms
// build the same path. Each pass resets the call log, initialises and releases, so the next form
// starts unbound.
TEST_F(CliSiTefBindingTest, FolderWithOrWithoutSeparatorAndBlanks) {
  TestLib lib(TestLibDir());
  std::string pasta = TestLibDir();
  pasta.pop_back();
  const std::string formas[] = {pasta, pasta + "/", "  " + pasta + "/  ", "\t" + pasta + " "};
  for (const std::string& forma : formas) {
    lib.Reset();
    d().SetPathDLL(forma);
    EXPECT_EQ(d().CaminhoDLL(), pasta + "/CliSiTef32I.dll") << forma;
    d().Inicializar();
    EXPECT_TRUE(d().Inicializado()) << forma;
    EXPECT_TRUE(d().DLLCarregada());
    EXPECT_EQ(lib.Calls(),
              std::vector<std::string>{"configure 127.0.0.1|00000000|AG000101|0|[];{ValorIncluiTaxa=0;};"});
    d().DesInicializar();
  }
}

TEST_F(CliSiTefBindingTest, EmptyFolderLoadsByTheBareName) {
  // A bare name finds a library of that name already in the process, else
  // the program's run path, where the test library lives.
  LibHandle antes = ModuleHandleByPath("CliSiTef32I.dll");
  TestLib lib(TestLibDir());
  // If an image of that name was already in the process before this test, the bare name resolves
  // to it rather than to this TestLib.
  LibHandle esperado = antes != nullptr ? antes : lib.handle();
  for (const std::string vazio : {"", "   "}) {
    d().SetPathDLL(vazio);
    EXPECT_EQ(d().CaminhoDLL(), "CliSiTef32I.dll");
    d().Inicializar();
    EXPECT_TRUE(d().Inicializado());
    EXPECT_EQ(ModuleHandleByPath("CliSiTef32I.dll"), esperado);
    d().DesInicializar();
  }
  // The count is only checked when this TestLib's image was the one used. Two passes give one call
  // each.
  if (antes == nullptr) {
    EXPECT_EQ(lib.Calls().size(), 2u);
  }
}

// A second Inicializar on an initialised driver does nothing, so the library sees a single
// configure call.
TEST_F(CliSiTefBindingTest, InitialiseTwiceReleaseAndInitialiseAgain) {
  TestLib lib(TestLibDir());
  d().SetPathDLL(TestLibDir());
  d().Inicializar();
  d().Inicializar();
  EXPECT_EQ(lib.Calls().size(), 1u);
  EXPECT_TRUE(LogHas("CliSiTef Inicializado CliSiTEF"));

  // Switching off releases the bindings, logs the release, and makes operations throw kErroIniciar
  // again.
  d().SetInicializado(false);
  EXPECT_FALSE(d().Inicializado());
  EXPECT_FALSE(d().DLLCarregada());
  EXPECT_TRUE(LogHas("CliSiTef DesInicializado"));
  EXPECT_EQ(Mensagem([&] { d().VerificarPresencaPinPad(); }), kErroIniciar);
  // Released once: the image stays in the process and is bound again.
  EXPECT_NE(ModuleHandleByPath(TestLibDir() + "CliSiTef32I.dll"), nullptr);

  // Switching on again binds and configures a second time, and the pin-pad reply shows the new
  // bindings work.
  d().SetInicializado(true);
  EXPECT_TRUE(d().Inicializado());
  EXPECT_EQ(lib.Calls().size(), 2u);
  EXPECT_EQ(d().VerificarPresencaPinPad(), "PINPAD conectado com sucesso...");
}

// Settings makes the library return ConfigResult from configuration. Codes 1-3, 6-8 and 10-13 map
// to fixed messages and throw EKaCliSiTefErro. Every other code listed, 0, 4, 5, 9, 14, -1 and 99,
// counts as success.
TEST_F(CliSiTefBindingTest, ConfigurationResults) {
  struct Case {
    int resultado;
    std::string mensagem;  // empty: counts as success
  };
  const Case cases[] = {
      {1, "Endereço IP inválido ou não resolvido"},
      {2, "Código da loja inválido"},
      {3, "Código de terminal inválido"},
      {6, "Erro na inicialização do TCP/IP"},
      {7, "Falta de memória"},
      {8, "Não encontrou a dll do \"TEF\" ou ela está com problemas"},
      {10, "O PinPad não está devidamente configurado no arquivo CliSiTef.ini"},
      {11, "Dados inválidos passados pela automação."},
      {12, "Modo seguro não ativo (possível falta de configuração no servidor SiTef do arquivo .cha)."},
      {13, "Caminho da DLL inválido (o caminho completo das bibliotecas está muito grande)."},
      {0, ""}, {4, ""}, {5, ""}, {9, ""}, {14, ""}, {-1, ""}, {99, ""},
  };
  for (const auto& c : cases) {
    Settings("[Simulator]\nConfigResult=" + std::to_string(c.resultado));
    // Successful cases release the driver again, so the next iteration configures anew.
    if (c.mensagem.empty()) {
      EXPECT_NO_THROW(d().Inicializar()) << c.resultado;
      EXPECT_TRUE(d().Inicializado()) << c.resultado;
      d().DesInicializar();
      continue;
    }
    try {
      d().Inicializar();
      ADD_FAILURE() << c.resultado << " counted as success";
    } catch (const EKaCliSiTefErro& e) {
      EXPECT_EQ(e.what(), c.mensagem);
    }
    EXPECT_FALSE(d().Inicializado()) << c.resultado;
    EXPECT_TRUE(d().DLLCarregada()) << c.resultado;  // the entry points stay bound
  }
  EXPECT_TRUE(caixas.empty());  // service mode shows no modal box
}

// With service mode off, the same failure first shows its message in a modal box, recorded in
// caixas, and then still throws.
TEST_F(CliSiTefBindingTest, ConfigurationFailureOutsideServiceModeShowsABoxFirst) {
  d().SetModoServico(false);
  Settings("[Simulator]\nConfigResult=2");
  EXPECT_THROW(d().Inicializar(), EKaCliSiTefErro);
  EXPECT_EQ(caixas, std::vector<std::string>{"Código da loja inválido"});
}

// The test library refuses this terminal code, and the driver reports it with the message for
// result 3.
TEST_F(CliSiTefBindingTest, StandInRefusesABadTerminalCode) {
  d().SetNumeroTerminal("AG01");
  EXPECT_EQ(Mensagem([&] { d().Inicializar(); }), "Código de terminal inválido");
}

// Lines are trimmed, blank ones are dropped, and the rest are joined by semicolons inside
// brackets. The ParmsClient block, with 1= the store CNPJ and 2= the other, is added only when
// both CNPJs are non-empty after trimming. The single-CNPJ cases show this.
TEST_F(CliSiTefBindingTest, ParameterTextExamples) {
  struct Case {
    std::vector<std::string> linhas;
    std::string cnpjLoja, cnpjQuorlin, texto;
  };
  const Case cases[] = {
      {{"A=1", "B=2"}, "11", "22", "[A=1;B=2];{ValorIncluiTaxa=0;};[ParmsClient=1=11;2=22];"},
      {{}, "", "", "[];{ValorIncluiTaxa=0;};"},
      {{"A=1"}, "11", "", "[A=1];{ValorIncluiTaxa=0;};"},
      {{"A=1"}, "", "22", "[A=1];{ValorIncluiTaxa=0;};"},
      {{"A=1", "B=2", "", " "}, "", "", "[A=1;B=2];{ValorIncluiTaxa=0;};"},
      {{"  A=1", "B=2  "}, " 11 ", " 22 ", "[A=1;B=2];{ValorIncluiTaxa=0;};[ParmsClient=1=11;2=22];"},
  };
  for (const auto& c : cases) {
    d().SetParametrosAdicionais(c.linhas);
    f().SetCNPJLoja(c.cnpjLoja);
    f().SetCNPJQuorlin(c.cnpjQuorlin);
    EXPECT_EQ(d().TextoParametrosAdicionais(), c.texto);
  }

  d().SetParametrosAdicionais({"A=1", "B=2"});
  f().SetCNPJLoja("11");
  f().SetCNPJQuorlin("22");
  // After initialisation the same text is the configure call's last argument, and it is logged
  // next to address, store, terminal and result.
  Inicializar();
  const auto configure = Registros("configure");
  ASSERT_EQ(configure.size(), 1u);
  EXPECT_EQ(configure[0], (std::vector<std::string>{"configure", "127.0.0.1", "00000000", "AG000101", "0",
                                                    "[A=1;B=2];{ValorIncluiTaxa=0;};[ParmsClient=1=11;2=22];"}));
  EXPECT_TRUE(LogHas("*** ConfiguraIntSiTefInterativoEx. EnderecoIP: 127.0.0.1 CodigoLoja: 00000000 "
                     "NumeroTerminal: AG000101 Resultado: 0 ParametrosAdicionais: "
                     "[A=1;B=2];{ValorIncluiTaxa=0;};[ParmsClient=1=11;2=22];"));
  EXPECT_TRUE(f().Inicializado(gpCliSiTef));
}

TEST_F(CliSiTefBindingTest, InitialisationConfirmsTransactionsLeftInBackups) {
  ForceDirectories(dir_.path() + "TEF");
  WriteFile(dir_.path() + "TEF/KaCliSiTef_CliSiTef_001.tef",
            "133-000 = 555\r\n899-100 = CRT\r\n899-102 = 4321\r\n899-103 = 1000\r\n");
  std::vector<std::string> nsus;
  f().OnDepoisConfirmarTransacoes = [&](TKaCliSiTefRespostasPendentes& p) {
    for (int i = 0; i < p.Count(); ++i) nsus.push_back(p.Objects(i).NSU());
  };
  Inicializar();
  const auto finalize = Registros("finalize");
  ASSERT_EQ(finalize.size(), 1u);
  EXPECT_EQ(finalize[0][1], "1");
  EXPECT_EQ(finalize[0][2], "4321");
  EXPECT_EQ(nsus, std::vector<std::string>{"555"});  // the copy read its lines
  EXPECT_FALSE(FileExists(dir_.path() + "TEF/KaCliSiTef_CliSiTef_001.tef"));
  EXPECT_TRUE(f().TransacaoConfirmada());
}

// Config result 2 makes Inicializar throw but leaves the entry points bound, so presence checking
// still runs. Returns 1, 0 and -1 have texts, while 2 and -21 give an empty string.
TEST_F(CliSiTefBindingTest, PinPadPresenceTexts) {
  TestLib lib(TestLibDir());
  d().SetPathDLL(TestLibDir());
  lib.SetInt("config", 2);  // bound but not configured is enough
  EXPECT_THROW(d().Inicializar(), EKaCliSiTefErro);
  const std::pair<int, std::string> cases[] = {{1, "PINPAD conectado com sucesso..."},
                                               {0, "Nenhum PINPAD conectado..."},
                                               {-1, "Erro na DLL ou arquivo .INI do PINPAD"},
                                               {2, ""},
                                               {-21, ""}};
  for (const auto& [retorno, texto] : cases) {
    lib.SetInt("pinpad", retorno);
    EXPECT_EQ(d().VerificarPresencaPinPad(), texto) << retorno;
  }
}

// Presence=0 makes the library report no pin pad. The recorded calls show the date as yyyymmdd
// with an empty second argument, and the message text passed as given.
TEST_F(CliSiTefBindingTest, PinPadOperationsThroughTheStandIn) {
  Inicializar("[PinPad]\nPresence=0");
  EXPECT_EQ(d().VerificarPresencaPinPad(), "Nenhum PINPAD conectado...");
  EXPECT_EQ(d().ObtemQuantidadeTransacoesPendentes(EncodeDate(2025, 11, 26), ""), 0);
  EXPECT_EQ(Registros("pending-count")[0], (std::vector<std::string>{"pending-count", "20251126", ""}));
  d().DefineMensagemPermanentePinPad("LUMORA");
  EXPECT_EQ(Registros("pinpad-message")[0], (std::vector<std::string>{"pinpad-message", "LUMORA"}));
}

}  // namespace
}  // namespace lumora::test
