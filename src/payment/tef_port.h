#pragma once
// TTefPort: the calls the service makes to the TEF library, and nothing
// else: set it up for a session, run one function (a payment, a cancellation
// of one, a reprint), confirm or undo what it approved, cancel what it left
// pending, ask for the PIN pad and for the library's file. The TEF
// component's events of every call reach one TTefEventSink (the operation in
// progress, TTefOperation), given when the port is made.
//
// The service's port is TCliSiTefPort (clisitef_port.h) over the component's
// CliSiTef driver; the payment tests run the real operation and payment code
// over a scripted port. Every call but Library() is made while the operation
// slot is held, on the operation's thread; Library() may come from any
// connection's thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "tef/facade/KaCliSiTef.h"

namespace lumora {

// The handlers of the TEF component's events, one per event, named after
// it. Called on the thread that made the port call, while it lasts.
class TTefEventSink {
 public:
  virtual ~TTefEventSink() = default;
  virtual void KaCliSiTefAguardaResp(const std::string& Arquivo, int SegundosTimeOut, bool& Interromper) = 0;
  virtual void KaCliSiTefExibeMsg(TKaCliSiTefOperacaoMensagem Operacao, const std::string& Mensagem,
                                  TModalResult& AModalResult) = 0;
  virtual void KaCliSiTefRestauraFocoAplicacao(bool& Tratado) = 0;
  virtual void KaCliSiTefComandaECF(TKaCliSiTefOperacaoECF Operacao, TKaCliSiTefResp* Resp, int& RetornoECF) = 0;
  virtual void KaCliSiTefComandaImpressao(int& RetornoImpressao, TKaCliSiTefResp& Resp, bool Cancelado) = 0;
  virtual void KaCliSiTefComandaECFPagamento(const std::string& IndiceECF, Currency Valor, int& RetornoECF) = 0;
  virtual void KaCliSiTefComandaECFAbreVinculado(const std::string& COO, const std::string& IndiceECF,
                                                 Currency Valor, int& RetornoECF) = 0;
  virtual void KaCliSiTefComandaECFImprimeVia(TKaCliSiTefTipoRelatorio TipoRelatorio, int Via,
                                              const std::vector<std::string>& ImagemComprovante,
                                              int& RetornoECF) = 0;
  virtual void KaCliSiTefInfoECF(TKaCliSiTefInfoECF Operacao, std::string& RetornoECF) = 0;
  virtual void KaCliSiTefDepoisConfirmarTransacoes(TKaCliSiTefRespostasPendentes& RespostasPendentes) = 0;
  virtual void KaCliSiTefAntesCancelarTransacao(TKaCliSiTefResp& RespostaPendente) = 0;
  virtual void KaCliSiTefDepoisCancelarTransacoes(TKaCliSiTefRespostasPendentes& RespostasPendentes) = 0;
  virtual void KaCliSiTefMudaEstadoReq(TKaCliSiTefReqEstado EstadoReq) = 0;
  virtual void KaCliSiTefMudaEstadoResp(TKaCliSiTefRespEstado EstadoResp) = 0;
  virtual void KaCliSiTefExibeMenu(const std::string& Titulo, const std::vector<std::string>& Opcoes,
                                   int& ItemSelecionado, bool& VoltarMenu) = 0;
  virtual void KaCliSiTefObtemCampo(const std::string& Titulo, int TamanhoMinimo, int TamanhoMaximo, int TipoCampo,
                                    TKaCliSiTefCliSiTefOperacaoCampo Operacao, std::string& Resposta,
                                    bool& Digitado, bool& VoltarMenu) = 0;
  virtual void KaCliSiTefObtemCheque(const std::string& Titulo, int TipoCampo,
                                     TKaCliSiTefCliSiTefOperacaoCampo Operacao, std::string& Resposta,
                                     bool& Digitado, bool& VoltarMenu) = 0;
  virtual void KaCliSiTefObterSenha(const std::string& Titulo, bool& VoltarMenu) = 0;
  virtual void KaCliSiTefExibeQRCode(const std::string& QRCode) = 0;
};

// What a session start gives the library (texts in the library's 8-bit code
// page where the library reads them so).
struct TTefSetup {
  std::string library_folder, library_name;
  std::string store_cnpj, tef_cnpj;  // empty without a TLS gateway
  std::string ip_address, store_code, terminal_number;
  std::string additional_parameters;  // lines separated by the library's separator
  std::string operator_name;
  bool qrcode_to_service = false;  // the PIN pad does not show QR codes
};

// One function of the library.
struct TTefFunction {
  enum class TKind { Payment, Cancellation, Reprint };
  TKind kind = TKind::Payment;
  int32_t operation = 0;
  int64_t amount = 0;  // currency: ten-thousandths
  int32_t document = 0;  // the sale
  int32_t installments = 0;
  std::string nsu;  // cancellation: the cancelled payment's NSU (UTF-8)
  TDateTime date = 0;  // cancellation: when it was paid
  // The moment the function starts at (0: now): its fiscal document, date
  // and time come from it (FiscalStart), journaled before the call.
  TDateTime fiscal_start = 0;
};

// The fiscal document, date and time the library gets for a function
// started at a moment: the seconds since midnight, yyyymmdd and hhnnss.
struct TFiscalStart {
  std::string document, date, time;
};
TFiscalStart FiscalStart(TDateTime when);
// How the library's last step ended: its result code and what the code
// means. The codes are the library's own; the port reads them, so nothing
// above it needs to know them.
struct TTefResult {
  enum class TEnd {
    None,          // no result (0: before any step, or the step succeeded)
    Declined,      // the authoriser declined (a positive code)
    NoConnection,  // the library could not reach the TEF server
    Canceled,      // cancelled by the operator or the customer
    Failed,        // any other failure of the library (a negative code)
  };
  int code = 0;
  TEnd end = TEnd::None;
};

// The library's answer to "is a PIN pad connected?": what it means, and its
// own text (for the people who keep the till).
struct TPinpadPresence {
  enum class TState {
    Connected,     // a PIN pad answered
    Disconnected,  // none is connected
    Error,         // the PIN pad's library or its settings file failed
    Unknown,       // an answer the service does not know
  };
  TState state = TState::Unknown;
  std::string answer;
};

class TTefPort {
 public:
  virtual ~TTefPort() = default;

  // ---- Set-up ----
  // Gives the library what a session start says (service mode, files,
  // store, terminal). True when the library must be initialised again:
  // something it was initialised with changed, or it is not initialised.
  // Throws when there is no CliSiTef driver.
  virtual bool Configure(const TTefSetup& setup) = 0;
  // Makes sure the library is initialised (Initialise: once more, from the
  // start). Throws what the library refuses.
  virtual void EnsureInitialised() = 0;
  virtual void Initialise() = 0;
  // The store code and terminal number the library works with.
  virtual std::string StoreCode() = 0;
  virtual std::string TerminalNumber() = 0;
  // The address the library reaches the TEF server at (its 8-bit text).
  virtual std::string GatewayAddress() = 0;

  // ---- One function and its end ----
  // Runs f to its end; the prompts and the approval come as events.
  // Throws when the library cannot be initialised.
  virtual void Run(const TTefFunction& f) = 0;
  // Confirms (true) or undoes (false) the transaction the library approved;
  // false when a confirmation failed.
  virtual bool Confirm(bool confirm) = 0;
  // Cancels what the library left pending (the component skips it in
  // service mode).
  virtual void CancelPending() = 0;
  // The library has been initialised (by any driver).
  virtual bool Initialised() = 0;
  // The library's result of its last step.
  virtual TTefResult LastResult() = 0;
  // The function running is a cancellation of an earlier payment.
  virtual bool CancellingTransaction() = 0;
  // The library's own state for the fiscal-printer question: "L" when it
  // is free, "R" when it has yet to be initialised.
  virtual std::string FiscalPrinterState() = 0;
  // The CliSiTef library is the one running (its interruption poll).
  virtual bool CliSiTefRunning() = 0;
  // Waits ms while a receipt copy is shown (the component's wait).
  virtual void Wait(int ms) = 0;

  // ---- Settling what an interrupted operation left ----
  // The library's count of transactions pending for a fiscal document and
  // date (yyyymmdd); < 0 when it refuses. Outside any function.
  virtual int PendingCount(const std::string& date, const std::string& document) = 0;
  // Confirms (true) or undoes what is pending under the document; the
  // library's answer (0: taken).
  virtual int SettlePending(bool confirm, const std::string& document, const std::string& date,
                            const std::string& time) = 0;

  // ---- PIN pad and version ----
  // The library's answer to "is a PIN pad connected?". Throws without a
  // driver or when the library cannot be initialised.
  virtual TPinpadPresence PinpadStatus() = 0;
  // The library's file as set up (empty before any session start), and
  // whether it is loaded. Any thread.
  struct TLibrary {
    std::string path;
    bool loaded = false;
  };
  virtual TLibrary Library() = 0;
};

}  // namespace lumora
