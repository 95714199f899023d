// The CliSiTef response: value escaping, the storing of library fields and
// their mapping to the response's properties.
#include <gtest/gtest.h>

#include <functional>

#include "tef/facade/KaCliSiTef.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora::test {
namespace {

using Resp = TKaCliSiTefRespCliSiTef;

// Each case checks both directions. EscaparValor writes every byte below 0x20 and every byte from
// 0x80 up as "\x" plus two upper-case hex digits, and leaves 0x20 to 0x7F as they are, backslash
// included. DesescaparValor must give back the original. "a\b" survives the round trip because a
// backslash that isn't followed by "x" is copied unchanged. An empty value stays empty.
TEST(CliSiTefResp, EscapingTable) {
  struct Case {
    std::string valor, escapado;
  };
  // The NUL case is built with an explicit length because a plain literal would end at the NUL and
  // give an empty string.
  const Case cases[] = {
      {"ABC 123", "ABC 123"},
      {"linha1\nlinha2", "linha1\\x0Alinha2"},
      {"a\r\nb", "a\\x0D\\x0Ab"},
      {"\xE7", "\\xE7"},                // ç in Windows-1252
      {std::string("\x00", 1), "\\x00"},
      {"\x1F\x7F\x80\xFF", "\\x1F\x7F\\x80\\xFF"},  // 127 stays
      {"\t", "\\x09"},
      {"a\\b", "a\\b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Resp::EscaparValor(c.valor), c.escapado) << c.escapado;
    EXPECT_EQ(Resp::DesescaparValor(c.escapado), c.valor) << c.escapado;
  }
}

// Shows how DesescaparValor reads a malformed "\x". It takes up to two characters after the "x".
// If they aren't hexadecimal, the whole sequence becomes one blank, so "a\xZZb" gives "a b" and
// "\x4Z" gives a single blank. A single digit at the end of the text is still read, so "\x4" gives
// byte 0x04. A bare "\x" at the end becomes a blank.
TEST(CliSiTefResp, UnescapingOddTexts) {
  struct Case {
    std::string texto, valor;
  };
  const Case cases[] = {
      {"\\xZZ", " "},         // not a hexadecimal pair: a blank
      {"a\\xZZb", "a b"},
      {"\\xe7", "\xE7"},      // lower-case digits read too
      {"\\x4", "\x04"},       // the text ends after one digit
      {"fim\\x", "fim "},     // nothing after "\x"
      {"\\x4Z", " "},
      {"\\x41\\x42", "AB"},
      {"sem escape", "sem escape"},
  };
  for (const auto& c : cases) EXPECT_EQ(Resp::DesescaparValor(c.texto), c.valor) << c.texto;
}

// GravaInformacao numbers repeated writes of 141 and 142 from 001 upwards, one line per write.
// Field 133 always goes to index 000, where a new value replaces the old one. Writing 122 turns
// MsgImpressao on and stores the value escaped. An empty value deletes the line.
TEST(CliSiTefResp, GravaInformacaoSequencesAndReplacement) {
  Resp r;
  r.GravaInformacao(141, "01122025");
  r.GravaInformacao(141, "01012026");
  r.GravaInformacao(141, "01022026");
  r.GravaInformacao(142, "1000");
  r.GravaInformacao(133, "111");
  r.GravaInformacao(133, "222");
  // Conteudo() lists lines sorted by field and then index, each as "field-index = value" with
  // three-digit, zero-padded numbers; the order of the writes doesn't matter.
  EXPECT_EQ(r.Conteudo().Conteudo(),
            (std::vector<std::string>{"133-000 = 222", "141-001 = 01122025", "141-002 = 01012026",
                                      "141-003 = 01022026", "142-001 = 1000"}));
  EXPECT_FALSE(r.MsgImpressao());
  r.GravaInformacao(122, "via\nloja");
  EXPECT_TRUE(r.MsgImpressao());
  EXPECT_EQ(r.Conteudo().LeInformacao(122, 0).AsString(), "via\\x0Aloja");
  r.GravaInformacao(133, "");  // an empty value removes the line
  // A field that is absent reads as a single blank, not as an empty string.
  EXPECT_EQ(r.Conteudo().LeInformacao(133, 0).AsString(), " ");
  // The five lines are the four 141/142 lines, plus 122, with 133 removed: 5 + 1 - 1 = 5.
  EXPECT_EQ(r.Conteudo().Count(), 5);
}

// Field 100's first two characters choose the kind: "01" is debit, "02" is credit, anything else
// is neither. For credit, the next two choose the mode: "03" is instalments by the administrator,
// "02" is instalments by the store, "01" is post-dated, and missing means cash. Any other pair
// gives opOutras. "05XX" stays neither debit nor credit, with cash and no instalments.
TEST(CliSiTefResp, ModalidadeSetsKindAndInstalmentMode) {
  struct Case {
    std::string texto;
    bool debito, credito;
    TKaCliSiTefRespParceladoPor por;
    TKaCliSiTefRespTipoOperacao tipo;
  };
  const Case cases[] = {
      {"0203", false, true, parcADM, opParcelado},  {"0202", false, true, parcLoja, opParcelado},
      {"0100", true, false, parcNenhum, opAvista},  {"02", false, true, parcNenhum, opAvista},
      {"0201", false, true, parcNenhum, opPreDatado}, {"0299", false, true, parcNenhum, opOutras},
      {"05XX", false, false, parcNenhum, opAvista},
  };
  for (const auto& c : cases) {
    // A fresh response for each case, because properties are only filled when ConteudoToProperty
    // maps the stored lines onto them.
    Resp r;
    r.GravaInformacao(100, c.texto);
    r.ConteudoToProperty();
    EXPECT_EQ(r.ModalidadePagto(), c.texto);
    EXPECT_EQ(r.Debito(), c.debito) << c.texto;
    EXPECT_EQ(r.Credito(), c.credito) << c.texto;
    EXPECT_EQ(r.ParceladoPor(), c.por) << c.texto;
    EXPECT_EQ(r.TipoOperacao(), c.tipo) << c.texto;
  }
}

// Each case stores one field in a fresh response, maps it, and reads it back through the accessor
// in the lambda. Field 105 fills all three transaction date-times. Date-only fields read as
// midnight. Field 131 is unescaped, so a malformed escape yields a blank. For 613, CMC7 is the
// whole text, Cheque is its six characters from index 20, and Cheque is empty when the text is too
// short. Field 999 maps to nothing, but its line is still stored.
TEST(CliSiTefResp, FieldTable) {
  struct Case {
    int campo;
    std::string valor;
    std::function<std::string(const Resp&)> ler;
    std::string esperado;
  };
  // Date-times are compared as formatted text so that a mismatch prints readably.
  const auto data = [](TDateTime d) { return FormatDateTime("dd/mm/yyyy hh:nn:ss", d); };
  const Case cases[] = {
      {101, "CREDITO A VISTA", [](const Resp& r) { return r.ModalidadeExtenso(); }, "CREDITO A VISTA"},
      {102, "Cart\xE3o", [](const Resp& r) { return r.ModalidadePagtoDescrita(); }, "Cart\xE3o"},
      {105, "20251126154841", [&](const Resp& r) { return data(r.DataHoraTransacaoComprovante()); },
       "26/11/2025 15:48:41"},
      {105, "20251126154841", [&](const Resp& r) { return data(r.DataHoraTransacaoHost()); }, "26/11/2025 15:48:41"},
      {105, "20251126154841", [&](const Resp& r) { return data(r.DataHoraTransacaoLocal()); },
       "26/11/2025 15:48:41"},
      {120, "AUT", [](const Resp& r) { return r.Autenticacao(); }, "AUT"},
      {131, "REDE", [](const Resp& r) { return r.Instituicao(); }, "REDE"},
      {131, "\\xZZ", [](const Resp& r) { return r.Instituicao(); }, " "},
      {132, "00001", [](const Resp& r) { return r.Bandeira(); }, "00001"},
      {133, "123456", [](const Resp& r) { return r.NSU(); }, "123456"},
      {134, "654321", [](const Resp& r) { return r.NSUComprovante(); }, "654321"},
      {135, "A1B2C3", [](const Resp& r) { return r.CodigoAutorizacaoTransacao(); }, "A1B2C3"},
      {139, "2500", [](const Resp& r) { return std::to_string(r.ValorEntradaCDC().Raw()); }, "250000"},
      {140, "05012026", [&](const Resp& r) { return data(r.DataEntradaCDC()); }, "05/01/2026 00:00:00"},
      {156, "VISA", [](const Resp& r) { return r.Rede(); }, "VISA"},
      {157, "000123", [](const Resp& r) { return r.CodigoEstabelecimento(); }, "000123"},
      {501, "1", [](const Resp& r) { return std::string(1, r.TipoPessoa()); }, "F"},
      {501, "0", [](const Resp& r) { return std::string(1, r.TipoPessoa()); }, "J"},
      {502, "12345678901", [](const Resp& r) { return r.DocumentoPessoa(); }, "12345678901"},
      {505, "4", [](const Resp& r) { return std::to_string(r.QtdParcelas()); }, "4"},
      {506, "10122025", [&](const Resp& r) { return data(r.DataPreDatado()); }, "10/12/2025 00:00:00"},
      {511, "6", [](const Resp& r) { return std::to_string(r.QtdParcelas()); }, "6"},
      {515, "25112025", [&](const Resp& r) { return data(r.DataHoraTransacaoCancelada()); }, "25/11/2025 00:00:00"},
      {516, "999", [](const Resp& r) { return r.NSUTransacaoCancelada(); }, "999"},
      {527, "31122030", [&](const Resp& r) { return data(r.DataVencimento()); }, "31/12/2030 00:00:00"},
      {613, "12345678901234567890ABCDEFGH", [](const Resp& r) { return r.CMC7() + "|" + r.Cheque(); },
       "12345678901234567890ABCDEFGH|ABCDEF"},
      {613, "curto", [](const Resp& r) { return r.Cheque(); }, ""},
      {626, "001", [](const Resp& r) { return r.Banco(); }, "001"},
      {627, "1234", [](const Resp& r) { return r.Agencia(); }, "1234"},
      {628, "5", [](const Resp& r) { return r.AgenciaDC(); }, "5"},
      {629, "998877", [](const Resp& r) { return r.Conta(); }, "998877"},
      {630, "X", [](const Resp& r) { return r.ContaDC(); }, "X"},
      {800, "HASH01", [](const Resp& r) { return r.CodigoHASH(); }, "HASH01"},
      {2021, "5502********1234", [](const Resp& r) { return r.NumeroCartao(); }, "5502********1234"},
      {999, "ignorado", [](const Resp& r) { return std::to_string(r.Conteudo().Count()); }, "1"},
  };
  for (const auto& c : cases) {
    Resp r;
    r.GravaInformacao(c.campo, c.valor);
    r.ConteudoToProperty();
    EXPECT_EQ(c.ler(r), c.esperado) << "campo " << c.campo << " = " << c.valor;
  }
}

// These 899 indices are written straight into Conteudo with explicit indices, so no escaping or
// sequence numbering happens. Index 1 must be exactly one "s" or "S" for CNFEnviado. Index 2 is
// copied raw. Indices 3 and 101 are read as integers.
TEST(CliSiTefResp, ControlFieldsOfTheDriver) {
  Resp r;
  r.Conteudo().GravaInformacao(899, 1, "s");
  r.Conteudo().GravaInformacao(899, 2, "\\x41");  // raw: not unescaped
  r.Conteudo().GravaInformacao(899, 3, "2");
  r.Conteudo().GravaInformacao(899, 100, "CRT");
  r.Conteudo().GravaInformacao(899, 101, "56921");
  r.Conteudo().GravaInformacao(899, 102, "56921");
  r.ConteudoToProperty();
  EXPECT_TRUE(r.CNFEnviado());
  EXPECT_EQ(r.IndiceFPG_ECF(), "\\x41");
  EXPECT_EQ(r.OrdemPagamento(), 2);
  EXPECT_EQ(r.Header(), "CRT");
  EXPECT_EQ(r.ID(), 56921);
  EXPECT_EQ(r.DocumentoVinculado(), "56921");
  // Mapping again recomputes CNFEnviado from the new text; "SS" is not accepted as a yes.
  r.Conteudo().GravaInformacao(899, 1, "SS");
  r.ConteudoToProperty();
  EXPECT_FALSE(r.CNFEnviado());
}

// Field 130 and 899-103 are read as cents, and 4029 as a decimal with a comma. The total is 1050 +
// 500 - 150 = 1400 cents.
TEST(CliSiTefResp, TotalIsAmountPlusWithdrawalMinusDiscount) {
  Resp r;
  r.Conteudo().GravaInformacao(899, 103, "1050");
  r.GravaInformacao(130, "500");
  r.GravaInformacao(4029, "1,50");
  r.ConteudoToProperty();
  EXPECT_EQ(r.ValorTotal(), Currency::FromCents(1400));
  EXPECT_EQ(r.Saque(), Currency::FromCents(500));
  EXPECT_EQ(r.Desconto(), Currency::FromCents(150));
  // Mapping again starts the total from zero.
  r.ConteudoToProperty();
  EXPECT_EQ(r.ValorTotal(), Currency::FromCents(1400));
}

// Forty lines, each ended by a newline, give exactly forty entries; the final newline adds no
// empty line.
TEST(CliSiTefResp, ReceiptLinesAndLineCount) {
  std::string via1;
  for (int i = 1; i <= 40; ++i) via1 += "LINHA " + std::to_string(i) + "\n";
  Resp r;
  r.GravaInformacao(121, via1);
  r.GravaInformacao(122, "A\nB\r\nC");
  r.ConteudoToProperty();
  ASSERT_EQ(r.ImagemComprovante1aVia().size(), 40u);
  EXPECT_EQ(r.ImagemComprovante1aVia()[0], "LINHA 1");
  EXPECT_EQ(r.ImagemComprovante1aVia()[39], "LINHA 40");
  // A CR LF in the stored text keeps an empty line between, as a string
  // list reads CR CR LF.
  EXPECT_EQ(r.ImagemComprovante2aVia(), (std::vector<std::string>{"A", "B", "", "C"}));
  // The count is 40, the size of the first receipt, not the four lines of the second.
  EXPECT_EQ(r.QtdLinhasComprovante(), 40);
  // The receipt lists are rebuilt, not appended to.
  r.ConteudoToProperty();
  EXPECT_EQ(r.ImagemComprovante1aVia().size(), 40u);
}

// Field 505 sets the instalment count, and each 141/142 pair, in write order, fills the due date
// and value of the next instalment. Instalments with no pair keep a zero date and an empty
// Currency. With no 141 at all, no instalment list is built even though a count and a 142 are
// present.
TEST(CliSiTefResp, InstalmentsFollowTheCount) {
  Resp r;
  r.GravaInformacao(505, "3");
  r.GravaInformacao(141, "26122025");
  r.GravaInformacao(142, "3334");
  r.GravaInformacao(141, "26012026");
  r.GravaInformacao(142, "3333");
  r.ConteudoToProperty();
  ASSERT_EQ(r.Parcelas().Count(), 3);
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy", r.Parcelas().Objects(0).Vencimento), "26/12/2025");
  EXPECT_EQ(r.Parcelas().Objects(0).Valor, Currency::FromCents(3334));
  EXPECT_EQ(r.Parcelas().Objects(1).Valor, Currency::FromCents(3333));
  EXPECT_EQ(r.Parcelas().Objects(2).Vencimento, 0);
  EXPECT_EQ(r.Parcelas().Objects(2).Valor, Currency());

  Resp sem;
  sem.GravaInformacao(505, "3");
  sem.GravaInformacao(142, "100");
  sem.ConteudoToProperty();
  EXPECT_EQ(sem.Parcelas().Count(), 0);

  // 511 comes after 505 in key order and wins.
  Resp ambos;
  ambos.GravaInformacao(505, "2");
  ambos.GravaInformacao(511, "5");
  ambos.ConteudoToProperty();
  EXPECT_EQ(ambos.QtdParcelas(), 5);
}

// The count property keeps the number read, but the list it builds stops at 999 entries.
TEST(CliSiTefResp, AnAbsurdInstalmentCountIsBounded) {
  Resp r;
  r.GravaInformacao(505, "2000000000");
  r.GravaInformacao(141, "26122025");
  r.ConteudoToProperty();
  EXPECT_EQ(r.QtdParcelas(), 2000000000);
  EXPECT_EQ(r.Parcelas().Count(), 999);
}

// Constructing the facade registers the response class, so CriarRespostaPorTipo can build one by
// kind. Assign copies the stored lines into the copy, which parses them again: the NSU, the two
// receipt lines and the kind come back. With these fields, the copy also reports the transaction
// as approved.
TEST(CliSiTefResp, CopiesParseTheirLines) {
  TKaCliSiTef facade;  // registers the response class of gpCliSiTef
  Resp r;
  r.GravaInformacao(133, "777");
  r.GravaInformacao(121, "X\nY");
  r.SetTipoGP(gpCliSiTef);
  auto copia = CriarRespostaPorTipo(gpCliSiTef);
  // ASSERT stops the test here, so the checks below never run on a copy of the wrong class.
  ASSERT_NE(dynamic_cast<Resp*>(copia.get()), nullptr);
  copia->Assign(r);
  EXPECT_EQ(copia->NSU(), "777");
  EXPECT_EQ(copia->QtdLinhasComprovante(), 2);
  EXPECT_EQ(copia->TipoGP(), gpCliSiTef);
  EXPECT_TRUE(copia->TransacaoAprovada());
}

}  // namespace
}  // namespace lumora::test
