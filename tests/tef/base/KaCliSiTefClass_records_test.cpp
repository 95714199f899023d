/*
 * Tests the request, response and pending-payments records built on the line file. Request setters
 * write their fields as numbered lines: amounts go in cents, document and NSU keep only digits,
 * date and time become digit fields, and zero or empty values remove the line. A response is
 * filled by LeArquivo or ConteudoToProperty, which read its lines into the approval status,
 * amounts, card type, receipt copies and instalments. Bookkeeping values are kept in 899 lines.
 * The pending list sums payments and discounts into a remaining balance that rounds halves to
 * even.
 */
#include "tef/base/KaCliSiTefClass_records.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lumora {
namespace {

using test::TempDir;
using test::WriteFile;

TEST(Req, SettersWriteTheirLines) {
  TKaCliSiTefReq r;
  r.SetHeader("CRT");
  r.SetID(17);
  r.SetValorTotal(Currency::FromDouble(189.23));
  r.SetDocumentoVinculado("12-34/5");
  r.SetMoeda(0);
  r.SetNSU("NSU 99-1");
  r.SetTipoPessoa('J');
  r.SetDataHoraTransacaoComprovante(EncodeDateTime({2025, 11, 26, 15, 48, 41, 0}));
  // Only the digits survive: "12-34/5" becomes "12345" and "NSU 99-1" becomes "991".
  EXPECT_EQ(r.DocumentoVinculado(), "12345");
  EXPECT_EQ(r.NSU(), "991");
  // 189.23 is written as 18923 cents. The date becomes "26112025" as day, month and year, and the
  // time becomes "154841" as hour, minute and second. Currency code 0 still writes its line,
  // unlike the zero values in the next test.
  EXPECT_EQ(r.Conteudo().Text(),
            "000-000 = CRT\r\n001-000 = 17\r\n002-000 = 12345\r\n003-000 = 18923\r\n004-000 = 0\r\n"
            "006-000 = J\r\n012-000 = 991\r\n022-000 = 26112025\r\n023-000 = 154841\r\n");
}

TEST(Req, ZeroAndEmptyValuesDeleteLines) {
  TKaCliSiTefReq r;
  r.SetValorTotal(Currency::FromDouble(10));
  r.SetID(3);
  r.SetRede("REDE");
  r.SetDataCheque(EncodeDate(2025, 1, 2));
  ASSERT_EQ(r.Conteudo().Count(), 4);
  // Each setter removes its own line when given a default Currency, ID 0, an empty network name or
  // date 0.
  r.SetValorTotal(Currency());
  r.SetID(0);
  r.SetRede("");
  r.SetDataCheque(0);
  EXPECT_EQ(r.Conteudo().Count(), 0);
}

TEST(Req, ClearKeepsPropertiesButDropsLines) {
  TKaCliSiTefReq r;
  r.SetHeader("ADM");
  r.SetID(5);
  r.SetRede("X");
  // Clear resets Header and ID and drops every line but keeps the Rede property. Lines written
  // afterwards start from an empty list.
  r.Clear();
  EXPECT_EQ(r.Header(), "");
  EXPECT_EQ(r.ID(), 0);
  EXPECT_EQ(r.Rede(), "X");
  EXPECT_EQ(r.Conteudo().Count(), 0);
  r.GravaInformacao(701, 0, "App 1.0");
  EXPECT_EQ(r.Conteudo().Text(), "701-000 = App 1.0\r\n");
}

class RespTXTTest : public ::testing::Test {
 protected:
  // Writes the text and reads it into the same resp_, so each case relies on LeArquivo clearing
  // what the previous load left.
  TKaCliSiTefRespTXT& Load(const std::string& text) {
    WriteFile(dir_.path() + "resp.001", text);
    resp_.LeArquivo(dir_.path() + "resp.001");
    return resp_;
  }
  TempDir dir_;
  TKaCliSiTefRespTXT resp_;
};

TEST_F(RespTXTTest, Approval) {
  struct Case {
    const char* status;
    bool approved;
  } cases[] = {{"009-000 = 0\r\n", true},   {"009-000 = 000\r\n", true}, {"009-000 = p1\r\n", true},
               {"009-000 = P1\r\n", true},  {"009-000 = 5\r\n", false},  {"", false},
               {"009-000 =  \r\n", false}};
  // Status "0", "000", "p1" and "P1" count as approved. "5", a missing 009 line and a blank value
  // do not.
  for (const auto& c : cases) EXPECT_EQ(Load(std::string("000-000 = CRT\r\n") + c.status).TransacaoAprovada(), c.approved) << c.status;
}

TEST_F(RespTXTTest, FieldsAndDerivedValues) {
  auto& r = Load(
      "000-000 = CRT\r\n001-000 = 42\r\n002-000 = 123\r\n003-000 = 10050\r\n004-000 = 0\r\n006-000 = \r\n"
      "009-000 = 0\r\n010-000 = REDECARD\r\n011-000 = 40\r\n012-000 = 998877\r\n015-000 = 2611154841\r\n"
      "017-000 = 1\r\n027-000 = FIN\r\n030-000 = OPERADOR\r\n707-000 = 12000\r\n708-000 = 1000\r\n"
      "709-000 = 950\r\n899-001 = s\r\n899-002 = 02\r\n899-003 = 2\r\n999-999 = 0\r\n");
  // The amounts are read as cents: 10050 gives 100.50, and 707, 708 and 709 give 120, 10 and 9.5.
  // An empty 006 line gives TipoPessoa a blank, and a lowercase "s" in 899-001 still means
  // CNFEnviado.
  EXPECT_EQ(r.Header(), "CRT");
  EXPECT_EQ(r.ID(), 42);
  EXPECT_EQ(r.ValorTotal(), Currency::FromDouble(100.50));
  EXPECT_EQ(r.ValorOriginal(), Currency::FromDouble(120));
  EXPECT_EQ(r.Saque(), Currency::FromDouble(10));
  EXPECT_EQ(r.Desconto(), Currency::FromDouble(9.5));
  EXPECT_EQ(r.TipoPessoa(), ' ');
  EXPECT_EQ(r.Rede(), "REDECARD");
  EXPECT_EQ(r.NSU(), "998877");
  EXPECT_EQ(r.Finalizacao(), "FIN");
  EXPECT_EQ(r.TextoEspecialOperador(), "OPERADOR");
  EXPECT_TRUE(r.CNFEnviado());
  EXPECT_EQ(r.IndiceFPG_ECF(), "02");
  EXPECT_EQ(r.OrdemPagamento(), 2);
  EXPECT_TRUE(r.TrailerOk());
  // Type 40: debit, instalments by the administrator (overrides field 017).
  EXPECT_TRUE(r.Debito());
  EXPECT_FALSE(r.Credito());
  EXPECT_EQ(r.TipoOperacao(), opParcelado);
  EXPECT_EQ(r.ParceladoPor(), parcADM);
  // Field 015 "2611154841" carries day, month, hour, minute and second, so the hour read back is
  // 15.
  EXPECT_EQ(DecodeDateTime(r.DataHoraTransacaoHost()).hour, 15);
}

TEST_F(RespTXTTest, TransactionTypes) {
  struct Case {
    int tipo;
    bool debito, credito;
    TKaCliSiTefRespTipoOperacao op;
  } cases[] = {{10, false, true, opAvista},  {11, false, true, opParcelado}, {12, false, true, opParcelado},
               {20, true, false, opAvista},  {21, true, false, opPreDatado}, {22, true, false, opParcelado},
               {25, true, false, opPreDatado}, {30, false, false, opOutras}};
  for (const auto& c : cases) {
    // With 017-000 = 0, every type in the table leaves instalments to the store, unlike type 40
    // above. The first digit picks credit (1x), debit (2x) or neither (30).
    auto& r = Load("011-000 = " + std::to_string(c.tipo) + "\r\n017-000 = 0\r\n");
    EXPECT_EQ(r.Debito(), c.debito) << c.tipo;
    EXPECT_EQ(r.Credito(), c.credito) << c.tipo;
    EXPECT_EQ(r.TipoOperacao(), c.op) << c.tipo;
    EXPECT_EQ(r.ParceladoPor(), parcLoja) << c.tipo;
  }
}

TEST_F(RespTXTTest, ReceiptCopies) {
  // With only 028/029, both copies come from the 029 lines with their quotes stripped.
  auto& a = Load("028-000 = 2\r\n029-001 = \"A\"\r\n029-002 = \"B\"\r\n");
  EXPECT_EQ(a.QtdLinhasComprovante(), 2);
  EXPECT_EQ(a.ImagemComprovante1aVia(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(a.ImagemComprovante2aVia(), (std::vector<std::string>{"A", "B"}));

  auto& b = Load(
      "028-000 = 1\r\n029-001 = \"old\"\r\n710-000 = 1\r\n711-001 = \"from 711\"\r\n712-000 = 1\r\n"
      "713-001 = \"from 713\"\r\n714-000 = 1\r\n715-001 = \"second\r\n");
  // When 711, 713 and 029 are all present, the first copy comes from 711. The second copy comes
  // from 715 even though its closing quote is missing.
  EXPECT_EQ(b.ImagemComprovante1aVia(), (std::vector<std::string>{"from 711"}));
  EXPECT_EQ(b.ImagemComprovante2aVia(), (std::vector<std::string>{"second"}));

  auto& c = Load("712-000 = 1\r\n713-001 = \"x\"\"\r\n");
  // With only 712/713, the first copy comes from 713. Only one trailing quote is removed, so "x""
  // becomes x".
  EXPECT_EQ(c.ImagemComprovante1aVia(), (std::vector<std::string>{"x\""}));
}

TEST_F(RespTXTTest, Instalments) {
  auto& r = Load(
      "018-000 = 2\r\n019-001 = 26122025\r\n019-002 = 26012026\r\n020-001 = 5000\r\n020-002 = 5000\r\n");
  // Dates come from 019 as day, month and year, and values from 020 in cents (5000 gives 50). A
  // missing NSU reads as one blank.
  ASSERT_EQ(r.Parcelas().Count(), 2);
  EXPECT_EQ(r.Parcelas().Objects(0).Valor, Currency::FromDouble(50));
  EXPECT_EQ(r.Parcelas().Objects(1).Vencimento, EncodeDate(2026, 1, 26));
  EXPECT_EQ(r.Parcelas().Objects(1).NSUParcela, " ");
  // Without any 019 line no instalment is built, even though 018 and 020 are present.
  EXPECT_EQ(Load("018-000 = 2\r\n020-001 = 5000\r\n").Parcelas().Count(), 0);
  // An absurd count is bounded by the three-digit sequence.
  EXPECT_EQ(Load("018-000 = 2000000000\r\n019-001 = 01012025\r\n").Parcelas().Count(), 999);
}

TEST_F(RespTXTTest, ReceiptDateAndTime) {
  auto& r = Load("022-000 = 26112025\r\n023-000 = 154841\r\n");
  // The 022 date and 023 time are combined into one date-time value.
  EXPECT_DOUBLE_EQ(r.DataHoraTransacaoComprovante(), EncodeDateTime({2025, 11, 26, 15, 48, 41, 0}));
}

TEST(Resp, MissingFileLeavesRecordCleared) {
  TempDir dir;
  TKaCliSiTefRespTXT r;
  r.SetCNFEnviado(true);
  // A failed read also resets CNFEnviado and leaves no lines.
  EXPECT_THROW(r.LeArquivo(dir.path() + "none"), EKaCliSiTefArquivo);
  EXPECT_FALSE(r.CNFEnviado());
  EXPECT_EQ(r.Conteudo().Count(), 0);
}

TEST(Resp, SettersWriteBookkeepingLinesAndAssignCarriesThem) {
  TKaCliSiTefRespTXT a;
  a.SetCNFEnviado(true);
  a.SetIndiceFPG_ECF("03");
  a.SetOrdemPagamento(0);
  a.SetArqBackup("  /tmp/x.tef ");
  a.SetTipoGP(gpTefDial);
  // CNFEnviado true is written as "S" in 899-001, and order 0 is still written, unlike the
  // request's zero values. The backup path is trimmed, and neither it nor TipoGP adds a line.
  EXPECT_EQ(a.Conteudo().Text(), "899-001 = S\r\n899-002 = 03\r\n899-003 = 0\r\n");
  EXPECT_EQ(a.ArqBackup(), "/tmp/x.tef");

  TKaCliSiTefRespTXT b;
  // Assign carries both the properties and the lines.
  b.Assign(a);
  EXPECT_TRUE(b.CNFEnviado());
  EXPECT_EQ(b.IndiceFPG_ECF(), "03");
  EXPECT_EQ(b.ArqBackup(), "/tmp/x.tef");
  EXPECT_EQ(b.TipoGP(), gpTefDial);

  // A plain response reads nothing from lines.
  TKaCliSiTefResp plain;
  // The base response copies the three lines but does not parse them, so CNFEnviado stays false.
  // It also reports approved when there is no 009 line, unlike the text response.
  plain.Assign(a);
  EXPECT_FALSE(plain.CNFEnviado());
  EXPECT_EQ(plain.Conteudo().Count(), 3);
  EXPECT_TRUE(plain.TransacaoAprovada());
}

TEST(Resp, ResponseClassByKind) {
  // The factory gives a plain response for CliSiTef and a text response for TefDial. Registering a
  // maker returns the previous one, which is put back so later tests see the default.
  EXPECT_EQ(dynamic_cast<TKaCliSiTefRespTXT*>(CriarRespostaPorTipo(gpCliSiTef).get()), nullptr);
  EXPECT_NE(dynamic_cast<TKaCliSiTefRespTXT*>(CriarRespostaPorTipo(gpTefDial).get()), nullptr);
  auto previous = RegistrarClasseResposta(gpCliSiTef, [] { return std::make_unique<TKaCliSiTefRespTXT>(); });
  EXPECT_NE(dynamic_cast<TKaCliSiTefRespTXT*>(CriarRespostaPorTipo(gpCliSiTef).get()), nullptr);
  RegistrarClasseResposta(gpCliSiTef, previous);
}

// Builds a text response whose 003, 708 and 709 lines are written through SetAsFloat, parses them
// with ConteudoToProperty, then sets the payment order.
std::unique_ptr<TKaCliSiTefResp> Pagamento(double valor, double saque, double desconto, int ordem) {
  auto r = std::make_unique<TKaCliSiTefRespTXT>();
  TKaCliSiTefArquivo& c = r->Conteudo();
  TKaCliSiTefInformacao i;
  i.SetAsFloat(valor);
  c.GravaInformacao(3, 0, i);
  i.SetAsFloat(saque);
  c.GravaInformacao(708, 0, i);
  i.SetAsFloat(desconto);
  c.GravaInformacao(709, 0, i);
  r->ConteudoToProperty();
  r->SetOrdemPagamento(ordem);
  return r;
}

TEST(RespostasPendentes, Totals) {
  TKaCliSiTefRespostasPendentes p;
  p.ValorTotalAPagar = Currency::FromDouble(100);
  p.ValorDinheiro = Currency::FromDouble(100);
  p.Add(Pagamento(30, 0, 0, 0));
  // 100 due minus 100 in cash minus an unregistered 30 gives -30. Once its order is nonzero, the
  // payment no longer counts and the balance is 0.
  EXPECT_EQ(p.SaldoRestante(), Currency::FromDouble(-30));
  p.Objects(0).SetOrdemPagamento(1);
  EXPECT_EQ(p.SaldoRestante(), Currency());

  TKaCliSiTefRespostasPendentes q;
  q.ValorTotalAPagar = Currency::FromDouble(200);
  q.Add(Pagamento(50, 10, 2.5, 0));
  q.Add(Pagamento(20.01, 0, 0.01, 3));
  // TotalPago subtracts cash-back from each value: (50 - 10) + 20.01 = 60.01. Both discounts
  // summed and negated give -2.51.
  EXPECT_EQ(q.TotalPago(), Currency::FromDouble(60.01));
  EXPECT_EQ(q.TotalDesconto(), Currency::FromDouble(-2.51));
  // Only the order-0 payment counts toward the balance: 200 - 40 - 2.5 = 157.5.
  EXPECT_EQ(q.SaldoRestante(), Currency::FromDouble(157.5));  // only the unregistered one counts
  EXPECT_EQ(q.Count(), 2);
  q.Delete(0);
  EXPECT_EQ(q.Count(), 1);
  // After the deletion only index 0 remains, so index 1 is out of range.
  EXPECT_THROW(q.Objects(1), std::out_of_range);
  q.Clear();
  EXPECT_EQ(q.TotalPago(), Currency());
}

TEST(RespostasPendentes, HalvesGoToEven) {
  TKaCliSiTefRespostasPendentes p;
  auto a = std::make_unique<TKaCliSiTefRespTXT>();
  a->Conteudo().GravaInformacao(3, 0, "1");  // 0.01
  a->ConteudoToProperty();
  p.Add(std::move(a));
  p.ValorTotalAPagar = Currency::FromRaw(350);  // 0.035
  EXPECT_EQ(p.SaldoRestante(), Currency::FromRaw(200));  // 0.025 -> 0.02 (even)
}

}  // namespace
}  // namespace lumora
