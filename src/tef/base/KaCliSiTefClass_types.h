#pragma once
// Unit KaCliSiTefClass, part 1: the enumerations and exceptions of the TEF
// component. Ordinal values are fixed: they travel in logs and are compared
// by hosts. NomeEnum gives the identifier of a value as it appears in log
// lines and messages ("opeAbreGerencial").
#include <stdexcept>
#include <string>

namespace lumora {

// Kind of TEF manager a driver speaks to.
enum TKaCliSiTefTipo : int {
  gpNenhum = 0, gpTefDial = 1, gpTefDisc = 2, gpHiperTef = 3, gpCliSiTef = 4, gpTefGpu = 5,
  gpVeSPague = 6, gpBanese = 7, gpTefAuttar = 8, gpGoodCard = 9, gpFoxWin = 10, gpCliDTEF = 11,
  gpPetrocard = 12, gpCrediShop = 13, gpTicketCar = 14, gpConvCard = 15
};
constexpr int kKaCliSiTefTipoCount = 16;

enum TKaCliSiTefRespParceladoPor : int { parcNenhum = 0, parcADM = 1, parcLoja = 2 };
enum TKaCliSiTefRespTipoOperacao : int { opOutras = 0, opAvista = 1, opParcelado = 2, opPreDatado = 3 };

enum TKaCliSiTefOperacaoMensagem : int {
  opmOK = 0, opmYesNo = 1, opmYesNoCustom = 2, opmExibirMsgOperador = 3, opmRemoverMsgOperador = 4,
  opmExibirMsgCliente = 5, opmRemoverMsgCliente = 6, opmDestaqueVia = 7, opmExcept = 8, opmQRCode = 9
};

enum TKaCliSiTefOperacaoECF : int {
  opeAbreGerencial = 0, opeFechaGerencial = 1, opePulaLinhas = 2, opeSubTotalizaCupom = 3,
  opeFechaCupom = 4, opeFechaVinculado = 5, opeCancelaCupom = 6, opeImprimePagamentos = 7
};

enum TKaCliSiTefTipoRelatorio : int { trGerencial = 0, trVinculado = 1 };
enum TKaCliSiTefInfoECF : int { ineSubTotal = 0, ineEstadoECF = 1, ineTotalAPagar = 2 };

enum TKaCliSiTefReqEstado : int {
  reqNenhum = 0, reqIniciando = 1, reqCriandoArquivo = 2, reqAguardandoResposta = 3,
  reqConferindoResposta = 4, reqFinalizada = 5
};
enum TKaCliSiTefRespEstado : int {
  respNenhum = 0, respAguardandoResposta = 1, respProcessando = 2, respConcluida = 3
};

enum TKaCliSiTefCliSiTefOperacaoCampo : int {
  tcString = 0, tcCurrency = 1, tcCMC7 = 2, tcBarCode = 3, tcSeguranca = 4
};

// Modal results of the message event.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

std::string NomeEnum(TKaCliSiTefTipo v);
std::string NomeEnum(TKaCliSiTefOperacaoMensagem v);
std::string NomeEnum(TKaCliSiTefOperacaoECF v);
std::string NomeEnum(TKaCliSiTefTipoRelatorio v);
std::string NomeEnum(TKaCliSiTefInfoECF v);
std::string NomeEnum(TKaCliSiTefReqEstado v);
std::string NomeEnum(TKaCliSiTefRespEstado v);

// The platform's base exception is std::runtime_error: operations that the
// texts call "base exception" throw it directly. Component errors derive from
// EKaCliSiTefErro. Messages are UTF-8.
class EKaCliSiTefErro : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The TEF manager does not answer.
class EKaCliSiTefGPNaoResponde : public EKaCliSiTefErro {
 public:
  using EKaCliSiTefErro::EKaCliSiTefErro;
};
// The driver was not initialised.
class EKaCliSiTefGPNaoInicializado : public EKaCliSiTefErro {
 public:
  using EKaCliSiTefErro::EKaCliSiTefErro;
};
// A status or response does not belong to the request.
class EKaCliSiTefSTSInvalido : public EKaCliSiTefErro {
 public:
  using EKaCliSiTefErro::EKaCliSiTefErro;
};
// A file cannot be found, written, moved to its final name or deleted.
class EKaCliSiTefArquivo : public EKaCliSiTefErro {
 public:
  using EKaCliSiTefErro::EKaCliSiTefErro;
};
// A fiscal-printer command failed or was not handled.
class EKaCliSiTefECF : public EKaCliSiTefErro {
 public:
  using EKaCliSiTefErro::EKaCliSiTefErro;
};

}  // namespace lumora
