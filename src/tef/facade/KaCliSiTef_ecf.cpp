// Messages and fiscal-printer commands of the facade: each one fires the
// host's event; an answer of 0 or less becomes EKaCliSiTefECF.
#include <cmath>

#include "platform/codepage.h"
#include "platform/numbers.h"
#include "platform/strings.h"
#include "tef/facade/KaCliSiTef.h"

namespace lumora {

namespace {

// InfoECFAsDouble throws EKaCliSiTefErro when the rounded result equals this value.
constexpr double kValorInvalido = -98787158;

// Formats a double as currency text for the log lines only; the events receive Currency values.
std::string Valor00(double v) { return FormatCurrency(Currency::FromDouble(v)); }

}  // namespace

// Logs the text, then throws EKaCliSiTefECF. It is [[noreturn]], so callers continue past it only
// on success.
void TKaCliSiTef::FalhaECF(const std::string& texto) const {
  GravaLog(texto);
  throw EKaCliSiTefECF(texto);
}

// Restores the application's focus before the message kinds that wait for the operator (OK,
// yes/no, via separation). Without a handler the result stays mrNone.
TModalResult TKaCliSiTef::DoExibeMsg(TKaCliSiTefOperacaoMensagem Operacao, const std::string& Mensagem) {
  GravaLog(fName + " DoExibeMsg: Oper: " + NomeEnum(Operacao) + " Mensagem: " + Mensagem);
  if (Operacao == opmOK || Operacao == opmYesNo || Operacao == opmDestaqueVia) RestaurarFocoAplicacao();
  TModalResult resultado = mrNone;
  if (OnExibeMsg) OnExibeMsg(Operacao, Mensagem, resultado);
  return resultado;
}

int TKaCliSiTef::ComandarECF(TKaCliSiTefOperacaoECF Operacao) {
  GravaLog(fName + " ComandarECF: Oper: " + NomeEnum(Operacao));
  // Starting at -1 means a missing handler, or one that leaves the value untouched, reports "not
  // handled". A handler that sets 0 reports a print failure instead. Resp is null when no driver
  // is current.
  int retorno = -1;
  if (OnComandaECF) OnComandaECF(Operacao, fTEF ? &fTEF->Resp() : nullptr, retorno);
  if (retorno <= 0)
    FalhaECF(retorno != 0 ? "Operação [" + NomeEnum(Operacao) + "] não tratada em \"OnComandaECF\""
                          : "Erro ao imprimir comprovante \"TEF\"");
  return retorno;
}

int TKaCliSiTef::ECFSubtotaliza(double DescAcres) {
  GravaLog(fName + " ECFSubtotaliza: DescAcres: " + Valor00(DescAcres));
  // Without a subtotal handler this falls back to the generic OnComandaECF with
  // opeSubTotalizaCupom and returns 0, not the printer's answer.
  if (!OnComandaECFSubtotaliza) {
    ComandarECF(opeSubTotalizaCupom);
    return 0;
  }
  int retorno = -1;
  OnComandaECFSubtotaliza(Currency::FromDouble(DescAcres), retorno);
  if (retorno < 1)
    FalhaECF(retorno != 0 ? "\"OnComandaECFSubtotaliza\" não tratada" : "Erro ao executar \"OnComandaECFSubtotaliza\"");
  // Runs only after a successful subtotal. ComandarECF throws itself if the payments are not
  // printed.
  ComandarECF(opeImprimePagamentos);
  return retorno;
}

int TKaCliSiTef::ECFPagamento(const std::string& Indice, double Valor) {
  GravaLog(fName + " ECFPagamento: Indice: " + Indice + " Valor: " + Valor00(Valor));
  // Same convention as ComandarECF: -1 left means not handled, 0 means the handler failed, 1 or
  // more is success.
  int retorno = -1;
  if (OnComandaECFPagamento) OnComandaECFPagamento(Indice, Currency::FromDouble(Valor), retorno);
  if (retorno < 1)
    FalhaECF(retorno != 0 ? "\"OnComandaECFPagamento\" não tratada" : "Erro ao executar \"OnComandaECFPagamento\"");
  return retorno;
}

int TKaCliSiTef::ECFAbreVinculado(const std::string& COO, const std::string& Indice, double Valor) {
  GravaLog(fName + " ECFAbreVinculado: COO: " + COO + " Indice: " + Indice + " Valor: " + Valor00(Valor));
  int retorno = -1;
  if (OnComandaECFAbreVinculado) OnComandaECFAbreVinculado(COO, Indice, Currency::FromDouble(Valor), retorno);
  if (retorno < 1)
    FalhaECF(retorno != 0 ? "\"OnComandaECFAbreVinculado\" não tratado"
                          : "Erro ao executar \"OnComandaECFAbreVinculado\"");
  return retorno;
}

int TKaCliSiTef::ECFImprimeVia(TKaCliSiTefTipoRelatorio TipoRelatorio, int Via,
                               const std::vector<std::string>& ImagemComprovante) {
  GravaLog(fName + " ECFImprimeVia: " + NomeEnum(TipoRelatorio) + " Via: " + std::to_string(Via));
  int retorno = -1;
  if (OnComandaECFImprimeVia) OnComandaECFImprimeVia(TipoRelatorio, Via, ImagemComprovante, retorno);
  if (retorno < 1)
    FalhaECF(retorno != 0 ? "\"OnComandaECFImprimeVia\" não tratado" : "Erro ao executar \"OnComandaECFImprimeVia\"");
  return retorno;
}

std::string TKaCliSiTef::InfoECFAsString(TKaCliSiTefInfoECF Operacao) {
  GravaLog("InfoECF: " + NomeEnum(Operacao));
  std::string retorno;
  // A handler exception is logged and rethrown as EKaCliSiTefECF. Without a handler the answer is
  // an empty string.
  try {
    if (OnInfoECF) OnInfoECF(Operacao, retorno);
  } catch (const std::exception& e) {
    GravaLog(fName + "   Erro: " + e.what());
    throw EKaCliSiTefECF(e.what());
  }
  GravaLog("    Ret: " + retorno);
  return retorno;
}

double TKaCliSiTef::InfoECFAsDouble(TKaCliSiTefInfoECF Operacao, int DefaultValue) {
  std::string texto = Trim(InfoECFAsString(Operacao));
  // Both '.' and ',' become the locale separator, so "10,5" and "10.5" read alike.
  for (char& c : texto)
    if (c == '.' || c == ',') c = kDecimalSeparator;
  double valor = ParseFloat(texto).value_or(static_cast<double>(DefaultValue));
  // Unparseable or non-finite text yields DefaultValue. Otherwise the value is rounded to cents,
  // for example 3.14159 becomes 3.14.
  valor = std::isfinite(valor) ? std::nearbyint(valor * 100) / 100 : static_cast<double>(DefaultValue);
  if (valor == kValorInvalido)
    throw EKaCliSiTefErro("Erro na conversão do Valor Retornado de: OnInfoECF( " + NomeEnum(Operacao) + ")");
  return valor;
}

char TKaCliSiTef::EstadoECF() {
  std::string texto = InfoECFAsString(ineEstadoECF);
  // The first character is upper-cased, so "livre" reads as 'L'. Empty text becomes ' ', which
  // fails the check below and throws.
  char estado = texto.empty() ? ' ' : texto[0];
  if (estado >= 'a' && estado <= 'z') estado = static_cast<char>(estado - 32);
  if (std::string("CGLNOPRV").find(estado) == std::string::npos || estado == '\0')
    throw EKaCliSiTefECF(
        "Retorno de \"OnInfoEcf( ineEstadoECF, Retorno )\" deve ser:\r\n\"L\" = Livre\r\n\"V\" = Venda de "
        "Itens\r\n\"P\" - Pagamento (ou SubTotal efetuado)\r\n\"C\" ou \"R\" - CDC ou Cupom Vinculado\r\n\"G\" ou "
        "\"R\" - Relatório Gerencial\r\n\"N\" - Recebimento Não Fiscal\r\n\"O\" - Outro");
  return estado;
}

}  // namespace lumora
