// The end of a CliSiTef function: failure messages, confirming and undoing
// in the library, the hand-over of approved responses to the facade, and
// the customer card reading.
#include <gtest/gtest.h>

#include <cstdio>

#include "clisitef_fixture.h"
#include "platform/paths.h"

namespace lumora::test {
namespace {

// Operator messages as the event log records them: "Msg", the message kind, then the text.
const std::string kNaoEfetuada = "Msg opmOK Transação \"TEF\" não efetuada.";
const std::string kSucesso = "Msg opmOK Transação efetuada com sucesso.\r\nFavor reter o Cupom";

// The fixture's helper pays and lets the confirm handler decide. ultimo and confirmou keep what
// the handler saw and what ConfirmarTransacao returned.
class CliSiTefFinalizaTest : public CliSiTefTest {
 protected:
  // A payment whose approved response the handler confirms or undoes, as
  // the service does.
  bool PagarEFinalizar(bool confirma, const std::string& indice = "02") {
    // The handler takes the last pending response, the newest payment, and confirms or undoes it
    // by its linked document.
    f().OnDepoisConfirmarTransacoes = [this, confirma](TKaCliSiTefRespostasPendentes& p) {
      ultimo = p.Objects(p.Count() - 1).DocumentoVinculado();
      confirmou = f().ConfirmarTransacao(confirma, ultimo);
    };
    // Pays 1000 cents under payment index indice, with no card arguments.
    return d().CRT(Currency::FromCents(1000), indice, "", "", "", "", "1", 0);
  }
  std::string ultimo;
  bool confirmou = false;
};

// AvaliaErro turns a status into one opmExcept message. -1 to -6 have fixed texts, -7 and -43 get
// the offline text with their code, and 0 and 13 get a denial with their code.
TEST_F(CliSiTefFinalizaTest, FailureMessages) {
  const std::pair<int, std::string> cases[] = {
      {-1, "Módulo não inicializado"},
      {-2, "Operação cancelada pelo operador"},
      {-3, "Fornecida uma modalidade inválida"},
      {-4, "Falta de memória para rodar a função"},
      {-5, "Não foi possivel realizar a conexão com o servidor SiTef\r\nPor favor tente mais tarde..."},
      {-6, "Operação cancelada pelo usuário"},
      {-7, "Operadora do cartão de crédito off-line (-7)"},
      {-43, "Operadora do cartão de crédito off-line (-43)"},
      {0, "Negada pelo autorizador (0)"},
      {13, "Negada pelo autorizador (13)"},
  };
  for (const auto& [sts, texto] : cases) {
    events.clear();
    d().AvaliaErro(sts);
    EXPECT_EQ(events, std::vector<std::string>{"Msg opmExcept " + texto}) << sts;
  }
  // Each evaluation also writes the status to the log.
  EXPECT_TRUE(LogHas("AvaliaErro: STS 13"));
}

// Each function here ends with a non-zero status, which picks the failure message. Nothing is
// queued for the host and nothing is finalised.
TEST_F(CliSiTefFinalizaTest, AFailedFunctionShowsItsMessage) {
  Script("3 0 0 0 Transacao negada\nend 51\n");
  EXPECT_FALSE(d().CRT(Currency::FromCents(1000), "02", "", "", "", "", "1", 0));
  EXPECT_EQ(Mensagens().back(), "Msg opmExcept Negada pelo autorizador (51)");
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
  Script("end -2\n");
  EXPECT_FALSE(d().ADM());
  EXPECT_EQ(Mensagens().back(), "Msg opmExcept Operação cancelada pelo operador");
  Script("end -6\n");
  d().ATV();
  EXPECT_EQ(Mensagens().back(), "Msg opmExcept Operação cancelada pelo usuário");
  Script("end 25\n");
  EXPECT_FALSE(d().CNC("", "1", 0, Currency::FromCents(100)));
  EXPECT_EQ(Mensagens().back(), "Msg opmExcept Negada pelo autorizador (25)");
  EXPECT_TRUE(Registros("finalize").empty());
}

// Script lines read command, field, minimum, maximum and text. Here field 133 comes back as 123,
// and "end 0" ends the function with status 0.
TEST_F(CliSiTefFinalizaTest, ConfirmationInServiceMode) {
  Script("0 133 0 0 123\nend 0\n");
  EXPECT_TRUE(PagarEFinalizar(true));
  EXPECT_TRUE(confirmou);
  // 56921 is 15*3600 + 48*60 + 41, the seconds since midnight of the clock's time.
  EXPECT_EQ(ultimo, "56921");  // the request number: 15:48:41
  EXPECT_EQ(Registros("finalize"),
            (std::vector<std::vector<std::string>>{{"finalize", "1", "56921", "20251126", "154841", ""}}));
  EXPECT_TRUE(LogHas("*** FinalizaFuncaoSiTefInterativo -> Confirmação: SIM Documento: 56921 Data: 20251126 "
                     "Hora: 154841 ParamAdc: "));
  EXPECT_TRUE(LogHas("CRT -> Result: -1"));
  EXPECT_TRUE(Mensagens().empty());
  // Finalising clears the started-request flag, so the check throws afterwards.
  EXPECT_FALSE(d().IniciouRequisicao());
  EXPECT_THROW(d().VerificaRequisicaoIniciada(), EKaCliSiTefErro);
  // The stand-in has nothing pending any more.
  EXPECT_EQ(d().ObtemQuantidadeTransacoesPendentes(EncodeDate(2025, 11, 26), ""), 0);
}

// Undoing sends flag 0 and tells the operator the transaction was not made.
TEST_F(CliSiTefFinalizaTest, UndoInServiceMode) {
  Script("0 133 0 0 123\nend 0\n");
  EXPECT_TRUE(PagarEFinalizar(false));
  EXPECT_EQ(Registros("finalize"),
            (std::vector<std::vector<std::string>>{{"finalize", "0", "56921", "20251126", "154841", ""}}));
  EXPECT_TRUE(LogHas("*** FinalizaFuncaoSiTefInterativo -> Cancelamento: NÃO Documento: 56921 Data: 20251126 "
                     "Hora: 154841 ParamAdc: "));
  EXPECT_TRUE(LogHas("56921"));
  EXPECT_EQ(Mensagens(), std::vector<std::string>{kNaoEfetuada});
}

// Under operation 113 the function counts as a reprint. It is neither finalised in the library nor
// logged, and no message appears. The handler's confirmation still returns true, and the presets
// are emptied.
TEST_F(CliSiTefFinalizaTest, ReprintsAreNeverFinalised) {
  Script("0 56 0 0 000123\n0 57 0 0 26112025\n0 58 0 0 10,00\n0 121 0 0 VIA\nend 0\n");
  d().SetResposta(600, "x");
  d().SetOperacaoCRT(113);
  EXPECT_TRUE(PagarEFinalizar(true, "113"));
  EXPECT_TRUE(confirmou);
  EXPECT_TRUE(d().Reimpressao());
  EXPECT_TRUE(Registros("finalize").empty());
  EXPECT_TRUE(Mensagens().empty());
  EXPECT_TRUE(d().Respostas().empty());
  EXPECT_EQ(LogText().find("FinalizaFuncaoSiTefInterativo ->"), std::string::npos);
  // Undoing a reprint sends and shows nothing either, but empties the presets.
  d().SetResposta(600, "x");
  d().FinalizarTransacao(false, ultimo);
  EXPECT_TRUE(Registros("finalize").empty());
  EXPECT_TRUE(Mensagens().empty());
  EXPECT_TRUE(d().Respostas().empty());
}

// Field 110 in the response turns the confirmation message into the success text that asks to keep
// the receipt. Undoing still shows the not-made text.
TEST_F(CliSiTefFinalizaTest, RefundMessage) {
  Script("0 110 0 0 1\nend 0\n");
  PagarEFinalizar(true);
  EXPECT_EQ(Mensagens(), std::vector<std::string>{kSucesso});
  Script("0 110 0 0 1\nend 0\n");
  // The document number comes from the clock's time, so advancing it gives the second payment a
  // different document.
  clock_.AdvanceMs(1000);
  PagarEFinalizar(false);
  EXPECT_EQ(Mensagens(), (std::vector<std::string>{kSucesso, kNaoEfetuada}));
}

// CNF confirms and NCN undoes, each sending its document, so flag plus document read 177, 078 and
// 179. The facade's CNF reaches the same driver once gpCliSiTef is selected.
TEST_F(CliSiTefFinalizaTest, ConfirmAndUndoOperations) {
  Script("end 0\n");
  d().CNF("REDE", "1", "F", "77");
  d().NCN("REDE", "1", "F", Currency(), "78");
  f().SetGPAtual(gpCliSiTef);
  f().CNF("REDE", "1", "F", "79");
  EXPECT_EQ(Registros("finalize").size(), 3u);
  EXPECT_EQ(Registros("finalize")[0][1] + Registros("finalize")[0][2], "177");
  EXPECT_EQ(Registros("finalize")[1][1] + Registros("finalize")[1][2], "078");
  EXPECT_EQ(Registros("finalize")[2][1] + Registros("finalize")[2][2], "179");

  // Outside service mode CNF does nothing; NCN still undoes (nothing to
  // send without a delivered receipt, but the operator is told).
  std::remove((dir_.path() + "record.txt").c_str());
  // The record file was removed above, so Registro() shows only what follows.
  events.clear();
  d().SetModoServico(false);
  d().CNF("REDE", "1", "F", "80");
  EXPECT_TRUE(Registro().empty());
  EXPECT_TRUE(events.empty());
  d().NCN("REDE", "1", "F", Currency(), "81");
  EXPECT_TRUE(Registro().empty());
  EXPECT_EQ(Mensagens(), std::vector<std::string>{kNaoEfetuada});
  EXPECT_TRUE(LogHas("81"));
}

// Outside service mode the printing handler's return decides. It leaves 0, so finalize-tx gets 0
// though true was asked, and the not-made message follows.
TEST_F(CliSiTefFinalizaTest, OutsideServiceModeThePrintingDecides) {
  f().SetModoServico(false);
  d().SetModoServico(false);
  Script("0 121 0 0 VIA CLIENTE\nend 0\n");
  f().SetGPAtual(gpCliSiTef);
  EXPECT_TRUE(d().CRT(Currency::FromCents(1000), "02", "", "", "", "", "1", 0));
  ASSERT_TRUE(d().Resp().MsgImpressao());
  EXPECT_TRUE(FileExists(d().Resp().ArqBackup()));  // the payment's backup copy

  std::vector<std::string> impressoes;
  f().OnComandaImpressao = [&](int& retorno, TKaCliSiTefResp& r, bool cancelado) {
    impressoes.push_back(r.ImagemComprovante1aVia().at(0) + (cancelado ? " cancelado" : ""));
    retorno = 0;
  };
  d().FinalizarTransacao(true, "56921");
  EXPECT_EQ(impressoes, std::vector<std::string>{"VIA CLIENTE"});
  EXPECT_EQ(Registros("finalize-tx"),
            (std::vector<std::vector<std::string>>{{"finalize-tx", "0", "56921", "20251126", "154841"}}));
  EXPECT_TRUE(LogHas("*** FinalizaTransacaoSiTefInterativo -> Cancelamento: NÃO Documento: 56921 Data: 20251126 "
                     "Hora: 154841"));
  EXPECT_EQ(Mensagens(), std::vector<std::string>{kNaoEfetuada});

  // A handler that leaves -1 confirms.
  f().OnComandaImpressao = [](int&, TKaCliSiTefResp&, bool) {};
  // This handler leaves retorno at -1, which confirms: the flag is 1 though false was asked.
  d().FinalizarTransacao(false, "56921");
  EXPECT_EQ(Registros("finalize-tx").back()[1], "1");

  // With confirmed backups found at start, nothing goes to the library.
  f().SetTransacaoConfirmada(true);
  // With TransacaoConfirmada set there is no finalize-tx call, and the count stays at two.
  d().FinalizarTransacao(true, "56921");
  EXPECT_EQ(Registros("finalize-tx").size(), 2u);
}

// Field 110 makes confirmation show the success text, and with service mode off it appears in a
// box.
TEST_F(CliSiTefFinalizaTest, RefundOutsideServiceModeShowsABox) {
  f().SetModoServico(false);
  d().SetModoServico(false);
  Script("0 110 0 0 1\n0 121 0 0 VIA\nend 0\n");
  f().SetGPAtual(gpCliSiTef);
  d().CRT(Currency::FromCents(1000), "02", "", "", "", "", "1", 0);
  d().FinalizarTransacao(true, "56921");
  EXPECT_EQ(caixas, std::vector<std::string>{"Transação efetuada com sucesso.\r\nFavor reter o Cupom"});
  EXPECT_EQ(Registros("finalize-tx").back()[1], "1");
}

// A response already pending, NSU 111 with no payment index, is seen first. The new payment is
// appended last with its index 02 and receipt, and both stay in the list for the host afterwards.
TEST_F(CliSiTefFinalizaTest, PaymentInServiceModeGoesToTheHostWithTheNewCopyLast) {
  Script("0 133 0 0 222\n0 121 0 0 VIA\nend 0\n");
  auto anterior = std::make_unique<TKaCliSiTefRespCliSiTef>();
  anterior->GravaInformacao(133, "111");
  anterior->ConteudoToProperty();
  f().RespostasPendentes().Add(std::move(anterior));
  std::vector<std::string> vistos;
  f().OnDepoisConfirmarTransacoes = [&](TKaCliSiTefRespostasPendentes& p) {
    for (int i = 0; i < p.Count(); ++i) vistos.push_back(p.Objects(i).NSU() + "/" + p.Objects(i).IndiceFPG_ECF());
  };
  EXPECT_TRUE(d().CRT(Currency::FromCents(1000), "02", "", "", "", "", "1", 0));
  EXPECT_EQ(vistos, (std::vector<std::string>{"111/", "222/02"}));
  ASSERT_EQ(f().RespostasPendentes().Count(), 2);  // left for the host
  EXPECT_NE(dynamic_cast<TKaCliSiTefRespCliSiTef*>(&f().RespostasPendentes().Objects(1)), nullptr);
  EXPECT_EQ(f().RespostasPendentes().Objects(1).ImagemComprovante1aVia(), std::vector<std::string>{"VIA"});
  EXPECT_TRUE(LogHas("ProcessarRespostaPagamento: RespostasPendentes (2)"));
  EXPECT_TRUE(d().ArquivosBackup().empty());  // no backup copy in service mode
  // The host may leave the event unassigned.
  f().OnDepoisConfirmarTransacoes = nullptr;
  Script("end 0\n");
  EXPECT_TRUE(d().CRT(Currency::FromCents(1000), "02", "", "", "", "", "1", 0));
  EXPECT_EQ(f().RespostasPendentes().Count(), 3);
}

// With auto payment on, each approved payment goes to the fiscal printer with its index and raw
// amount.
TEST_F(CliSiTefFinalizaTest, PaymentOnTheFiscalPrinterOutsideServiceMode) {
  f().SetModoServico(false);
  d().SetModoServico(false);
  f().SetAutoEfetuarPagamento(true);
  f().SetGPAtual(gpCliSiTef);
  std::vector<std::string> ecf;
  int retornoPagamento = 1;
  f().OnComandaECFPagamento = [&](const std::string& indice, Currency valor, int& ret) {
    ecf.push_back("Pagamento " + indice + " " + std::to_string(valor.Raw()));
    ret = retornoPagamento;
  };
  f().OnComandaECF = [&](TKaCliSiTefOperacaoECF op, TKaCliSiTefResp*, int& ret) {
    ecf.push_back(NomeEnum(op));
    ret = 1;
  };
  f().RespostasPendentes().ValorTotalAPagar = Currency::FromCents(3000);
  Script("0 133 0 0 1\nend 0\n");
  EXPECT_TRUE(d().CRT(Currency::FromCents(1000), "03", "", "", "", "", "1", 0));
  // Raw() of 1000 cents is 100000, so the amount carries four decimal places.
  EXPECT_EQ(ecf, std::vector<std::string>{"Pagamento 03 100000"});
  ASSERT_EQ(f().RespostasPendentes().Count(), 1);
  EXPECT_EQ(f().RespostasPendentes().Objects(0).OrdemPagamento(), 2);
  EXPECT_EQ(f().RespostasPendentes().SaldoAPagar, Currency());
  EXPECT_EQ(d().ArquivosBackup().size(), 1u);

  // The printer fails and the operator gives up: the coupon is cancelled
  // and the sale's pending transactions are undone.
  ecf.clear();
  // For the second payment the printer handler returns 0 and the operator answers No to retrying.
  // The coupon is then cancelled and the pending responses are removed.
  retornoPagamento = 0;
  yesNo = mrNo;
  clock_.AdvanceMs(1000);
  Script("0 133 0 0 2\nend 0\n");
  EXPECT_TRUE(d().CRT(Currency::FromCents(1000), "03", "", "", "", "", "1", 0));
  EXPECT_EQ(ecf, (std::vector<std::string>{"Pagamento 03 100000", "opeCancelaCupom"}));
  EXPECT_NE(std::find(events.begin(), events.end(), "Msg opmYesNo Impressora não responde\r\nDeseja imprimir novamente ?"),
            events.end());
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
}

// ADM without a receipt reports only the processing state and hands nothing over.
TEST_F(CliSiTefFinalizaTest, NonPaymentResponses) {
  std::vector<int> contagens;
  f().OnDepoisConfirmarTransacoes = [&](TKaCliSiTefRespostasPendentes& p) { contagens.push_back(p.Count()); };
  std::vector<TKaCliSiTefRespEstado> estados;
  f().OnMudaEstadoResp = [&](TKaCliSiTefRespEstado e) { estados.push_back(e); };

  // No receipt: nothing is handed over.
  Script("0 133 0 0 1\nend 0\n");
  EXPECT_TRUE(d().ADM());
  EXPECT_TRUE(contagens.empty());
  EXPECT_EQ(estados, std::vector<TKaCliSiTefRespEstado>{respProcessando});
  EXPECT_TRUE(LogHas("CliSiTef ProcessarResposta: "));

  // A report with a receipt is printed, confirmed through its backup and
  // announced; the list is emptied afterwards.
  std::vector<std::string> vias;
  f().OnComandaECFImprimeVia = [&](TKaCliSiTefTipoRelatorio, int via, const std::vector<std::string>& img, int& r) {
    vias.push_back(std::to_string(via) + ":" + img.at(0));
    r = 1;
  };
  // A report with first-copy and second-copy lines (121, 122) is printed through the ECF handler
  // one copy at a time. It is handed over once, finalised once, and leaves no backup.
  Script("0 121 0 0 RELATORIO\n0 122 0 0 LOJA\nend 0\n");
  EXPECT_TRUE(d().ADM());
  EXPECT_EQ(contagens, std::vector<int>{1});
  EXPECT_EQ(vias, (std::vector<std::string>{"1:RELATORIO", "2:LOJA"}));
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
  EXPECT_EQ(Registros("finalize").size(), 1u);
  EXPECT_TRUE(d().ArquivosBackup().empty());

  // A failing host handler empties the list too.
  f().OnDepoisConfirmarTransacoes = [](TKaCliSiTefRespostasPendentes&) { throw std::runtime_error("host"); };
  Script("0 121 0 0 RELATORIO\nend 0\n");
  EXPECT_THROW(d().CNC("", "1", 0, Currency::FromCents(100)), std::runtime_error);
  EXPECT_EQ(f().RespostasPendentes().Count(), 0);
}

// Before any function starts, the check throws with its message.
TEST_F(CliSiTefFinalizaTest, RequestStartedCheck) {
  EXPECT_EQ([&] {
    try {
      d().VerificaRequisicaoIniciada();
    } catch (const EKaCliSiTefErro& e) {
      return std::string(e.what());
    }
    return std::string();
  }(), "Nenhuma Requisição Iniciada");
  Script("start -2\n");
  d().ADM();
  EXPECT_NO_THROW(d().VerificaRequisicaoIniciada());  // a failed start still counts
}

// Reading the customer card shows a prompt on both displays, reads through the library, clears the
// prompt and sets a pin-pad message. The id is trimmed, and non-blank extra text is appended after
// a CR inside parentheses. Blanks alone give an empty id.
TEST_F(CliSiTefFinalizaTest, CustomerCardReading) {
  TestLib lib(TestLibDir());
  d().SetPathDLL(TestLibDir());
  d().Inicializar();
  struct Case {
    std::string id, extra, idAmigo;
  };
  const Case cases[] = {
      {"123 ", "", "123"},
      {"123", "T", "123\r ( T )"},
      {"  ", "  ", ""},
  };
  for (const auto& c : cases) {
    lib.Reset();
    events.clear();
    lib.SetText("id", c.id.c_str());
    lib.SetText("extra", c.extra.c_str());
    EXPECT_EQ(d().LerCartaoSeguro(), 0);
    EXPECT_EQ(f().IDAmigo(), c.idAmigo);
    EXPECT_EQ(events, (std::vector<std::string>{"Msg opmExibirMsgOperador Passe o cartão",
                                                "Msg opmExibirMsgCliente Passe o cartão",
                                                "Msg opmExibirMsgOperador ", "Msg opmExibirMsgCliente "}));
    EXPECT_EQ(lib.Calls(), (std::vector<std::string>{"direct-read 0", "pinpad-message ** BOA VIAGEM **"}));
  }
  // An identification buffer without a terminator is read up to its size.
  lib.SetInt("id_without_nul", 1);
  // With no terminator the id is read up to the buffer's size, here 129 characters.
  d().LerCartaoSeguro();
  EXPECT_EQ(f().IDAmigo(), std::string(129, '7'));
}

}  // namespace
}  // namespace lumora::test
