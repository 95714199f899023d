// The CliSiTef port: the only file outside the TEF component that names its
// CliSiTef driver or the library's calling contract (clisitef_api.h).
#include "payment/clisitef_port.h"

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "metrics/metrics.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/datetime.h"
#include "platform/strings.h"
#include "tef/clisitef/KaCliSiTefTef.h"
#include "tef/clisitef/clisitef_api.h"

namespace lumora {

namespace {

// Pads to at least two digits: 3 gives "03" and 12 gives "12"; a longer number is written whole,
// and the buffer holds any int32.
std::string TwoDigits(int32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// One set-up or function start of the library, counted in the service's
// metrics: ok unless it throws (or, for a set-up, leaves the library not
// initialised).
template <class F>
void CountedLibraryCall(F&& call, const std::function<bool()>& ok = {}) {
  // A throw is counted as a failure and rethrown unchanged. Without a check, a return counts as
  // ok. With one, the check's answer after the call decides, so an Inicializar that returns while
  // Inicializado stays false counts as an error.
  try {
    call();
  } catch (...) {
    ServiceMetrics().LibraryCall(false);
    throw;
  }
  ServiceMetrics().LibraryCall(!ok || ok());
}

}  // namespace

// Forwards each library event to the sink's handler of the same name. The lambdas hold the sink by
// reference, so it must stay alive as long as the library can fire these events.
TCliSiTefPort::TCliSiTefPort(TKaCliSiTef& tef, TTefEventSink& sink) : tef_(tef) {
  TTefEventSink& op = sink;
  TKaCliSiTef& k = tef_;
  using S = const std::string&;
  k.OnAguardaResp = [&op](S a, int s, bool& i) { op.KaCliSiTefAguardaResp(a, s, i); };
  k.OnExibeMsg = [&op](TKaCliSiTefOperacaoMensagem o, S m, TModalResult& r) { op.KaCliSiTefExibeMsg(o, m, r); };
  k.OnRestauraFocoAplicacao = [&op](bool& t) { op.KaCliSiTefRestauraFocoAplicacao(t); };
  k.OnComandaECF = [&op](TKaCliSiTefOperacaoECF o, TKaCliSiTefResp* r, int& e) { op.KaCliSiTefComandaECF(o, r, e); };
  k.OnComandaImpressao = [&op](int& r, TKaCliSiTefResp& resp, bool c) { op.KaCliSiTefComandaImpressao(r, resp, c); };
  k.OnComandaECFPagamento = [&op](S i, Currency v, int& e) { op.KaCliSiTefComandaECFPagamento(i, v, e); };
  k.OnComandaECFAbreVinculado = [&op](S coo, S i, Currency v, int& e) {
    op.KaCliSiTefComandaECFAbreVinculado(coo, i, v, e);
  };
  k.OnComandaECFImprimeVia = [&op](TKaCliSiTefTipoRelatorio t, int via, const std::vector<std::string>& img,
                                   int& e) { op.KaCliSiTefComandaECFImprimeVia(t, via, img, e); };
  k.OnInfoECF = [&op](TKaCliSiTefInfoECF o, std::string& r) { op.KaCliSiTefInfoECF(o, r); };
  k.OnDepoisConfirmarTransacoes = [&op](TKaCliSiTefRespostasPendentes& p) {
    op.KaCliSiTefDepoisConfirmarTransacoes(p);
  };
  k.OnAntesCancelarTransacao = [&op](TKaCliSiTefResp& r) { op.KaCliSiTefAntesCancelarTransacao(r); };
  k.OnDepoisCancelarTransacoes = [&op](TKaCliSiTefRespostasPendentes& p) { op.KaCliSiTefDepoisCancelarTransacoes(p); };
  k.OnMudaEstadoReq = [&op](TKaCliSiTefReqEstado e) { op.KaCliSiTefMudaEstadoReq(e); };
  k.OnMudaEstadoResp = [&op](TKaCliSiTefRespEstado e) { op.KaCliSiTefMudaEstadoResp(e); };
  k.OnExibeMenu = [&op](S t, const std::vector<std::string>& o, int& i, bool& v) { op.KaCliSiTefExibeMenu(t, o, i, v); };
  k.OnObtemCampo = [&op](S t, int mn, int mx, int tc, TKaCliSiTefCliSiTefOperacaoCampo o, std::string& r, bool& d,
                         bool& v) { op.KaCliSiTefObtemCampo(t, mn, mx, tc, o, r, d, v); };
  k.OnObtemCheque = [&op](S t, int tc, TKaCliSiTefCliSiTefOperacaoCampo o, std::string& r, bool& d, bool& v) {
    op.KaCliSiTefObtemCheque(t, tc, o, r, d, v);
  };
  k.OnObterSenha = [&op](S t, bool& v) { op.KaCliSiTefObterSenha(t, v); };
  k.OnExibeQRCode = [&op](S q) { op.KaCliSiTefExibeQRCode(q); };
}

// Throws before changing anything when there is no CliSiTef driver. Service mode is set on both
// the component and the driver.
bool TCliSiTefPort::Configure(const TTefSetup& setup) {
  TKaCliSiTefCliSiTef* driver = DriverCliSiTef(tef_);
  if (!driver) throw std::runtime_error(kNoDriverText);
  tef_.SetCNPJLoja(setup.store_cnpj);
  tef_.SetCNPJQuorlin(setup.tef_cnpj);
  tef_.SetModoServico(true);
  driver->SetModoServico(true);
  {
    // The folder and name are set under the same lock that Library() reads them under, so a reader
    // holding it sees both old or both new.
    std::lock_guard<std::mutex> lock(library_lock_);
    driver->SetPathDLL(setup.library_folder);
    driver->SetNomeDLL(setup.library_name);
  }
  // The address is compared with the new store code and the store code with
  // the new address. This is how the service has always behaved: with any real
  // configuration the two differ, so every session start initialises the
  // library again, and that is what brings new CNPJs, additional parameters
  // and a switch between TLS and plain connection to it.
  const bool changed = driver->EnderecoIP() != setup.store_code || driver->CodigoLoja() != setup.ip_address ||
                       driver->NumeroTerminal() != setup.terminal_number;
  // The new values are stored only after the comparison, so changed compares the old settings with
  // the new ones.
  driver->SetEnderecoIP(setup.ip_address);
  driver->SetCodigoLoja(setup.store_code);
  driver->SetNumeroTerminal(setup.terminal_number);
  driver->SetParametrosAdicionais(DividirLinhas(setup.additional_parameters));
  driver->SetOperador(setup.operator_name);
  // With the flag off, no restriction is set here, and a restriction set earlier is left as it
  // was.
  if (setup.qrcode_to_service) driver->SetRestricoes("{DevolveStringQRCode=1}");
  EnsureInitialised();
  // True when the settings moved or when the library is still not initialised after the attempt,
  // e.g. unchanged settings with a failed initialisation.
  return changed || !driver->Inicializado();
}

void TCliSiTefPort::EnsureInitialised() {
  // When the library is already initialised nothing is called and nothing is counted; otherwise
  // one counted attempt is made.
  if (tef_.Inicializado(gpCliSiTef)) return;
  CountedLibraryCall([&] { tef_.Inicializar(gpCliSiTef); }, [&] { return tef_.Inicializado(gpCliSiTef); });
}

// Forces a full restart: everything is uninitialised (gpNenhum), then CliSiTef is initialised
// again, and so is the driver itself. The whole sequence counts as one call, and its success
// depends only on the component-level check.
void TCliSiTefPort::Initialise() {
  CountedLibraryCall(
      [&] {
        tef_.DesInicializar(gpNenhum);
        tef_.Inicializar(gpCliSiTef);
        if (TKaCliSiTefCliSiTef* driver = DriverCliSiTef(tef_)) {
          driver->DesInicializar();
          driver->Inicializar();
        }
      },
      [&] { return tef_.Inicializado(gpCliSiTef); });
}

std::string TCliSiTefPort::StoreCode() {
  TKaCliSiTefCliSiTef* driver = DriverCliSiTef(tef_);
  return driver ? driver->CodigoLoja() : std::string();
}

std::string TCliSiTefPort::TerminalNumber() {
  TKaCliSiTefCliSiTef* driver = DriverCliSiTef(tef_);
  return driver ? driver->NumeroTerminal() : std::string();
}

std::string TCliSiTefPort::GatewayAddress() {
  TKaCliSiTefCliSiTef* driver = DriverCliSiTef(tef_);
  return driver ? driver->EnderecoIP() : std::string();
}

void TCliSiTefPort::Run(const TTefFunction& f) {
  // Each function first makes sure the library is up and throws before setting anything when it is
  // still not initialised or there is no driver.
  EnsureInitialised();
  TKaCliSiTefCliSiTef* driver = DriverCliSiTef(tef_);
  if (!tef_.Inicializado(gpCliSiTef) || !driver) throw std::runtime_error(kNotInitialisedText);

  driver->SetOperacaoCRT(f.operation);
  // Reset before every function; RunFunction sets it to true again only for a cancellation.
  driver->SetCancelandoTransacaoTEF(false);
  // Zero leaves the driver's earlier fiscal start as it was.
  if (f.fiscal_start != 0) driver->SetInicioFiscal(f.fiscal_start);

  const double valor = Currency::FromRaw(f.amount).ToDouble();
  const std::string documento = std::to_string(f.document);
  // Only the function call itself is counted; the preparation above is not.
  CountedLibraryCall([&] { RunFunction(f, valor, documento); });
}

void TCliSiTefPort::RunFunction(const TTefFunction& f, double valor, const std::string& documento) {
  TKaCliSiTefCliSiTef* driver = DriverCliSiTef(tef_);
  switch (f.kind) {
    case TTefFunction::TKind::Reprint:
      // A reprint passes value 1.0 and the operation number as the function code, with no
      // document.
      tef_.CRT(1.0, std::to_string(f.operation), "0", 0, "", "", "", "0");
      break;
    case TTefFunction::TKind::Cancellation:
      // The NSU is converted from UTF-8 to ANSI before it reaches the driver; date and amount go
      // as given.
      driver->SetCancelandoTransacaoNSU(Utf8ToAnsi(f.nsu));
      driver->SetCancelandoTransacaoDATA(f.date);
      driver->SetCancelandoTransacaoVALOR(Currency::FromRaw(f.amount));
      driver->SetCancelandoTransacaoTEF(true);
      tef_.CRT(valor, "02", documento, 0, "", "", "", TwoDigits(f.installments));
      break;
    case TTefFunction::TKind::Payment: {
      TKaCliSiTefRespostasPendentes& pendentes = tef_.RespostasPendentes();
      // Pending answers left by an earlier operation are cleared; cash value and total to pay both
      // become the amount.
      pendentes.Clear();
      pendentes.ValorDinheiro = Currency::FromRaw(f.amount);
      pendentes.ValorTotalAPagar = Currency::FromRaw(f.amount);
      driver->SetCancelandoTransacaoTEF(false);
      tef_.CRT(valor, "02", documento, 0, "", "", "", TwoDigits(f.installments));
      break;
    }
  }
}

bool TCliSiTefPort::Confirm(bool confirm) {
  // The linked document is converted from ANSI to UTF-8 before confirming.
  return tef_.ConfirmarTransacao(confirm, AnsiToUtf8(tef_.Resp().DocumentoVinculado()));
}

void TCliSiTefPort::CancelPending() { tef_.CancelarTransacoesPendentes(); }

// EnsureInitialised may throw on its own; a missing driver throws kNotInitialisedText.
int TCliSiTefPort::PendingCount(const std::string& date, const std::string& document) {
  EnsureInitialised();
  TKaCliSiTefCliSiTef* driver = DriverCliSiTef(tef_);
  if (!driver) throw std::runtime_error(kNotInitialisedText);
  return driver->QuantidadePendente(date, document);
}

int TCliSiTefPort::SettlePending(bool confirm, const std::string& document, const std::string& date,
                                 const std::string& time) {
  EnsureInitialised();
  TKaCliSiTefCliSiTef* driver = DriverCliSiTef(tef_);
  if (!driver) throw std::runtime_error(kNotInitialisedText);
  return driver->FinalizarPendente(confirm, document, date, time);
}

bool TCliSiTefPort::Initialised() { return tef_.TEF() && tef_.TEF()->Inicializado(); }

// Positive codes are declines, e.g. 5 gives Declined. The named codes come next; any other
// negative code gives Failed, and zero gives None.
TTefResult CliSiTefResult(int code) {
  using TEnd = TTefResult::TEnd;
  if (code > 0) return {code, TEnd::Declined};
  if (code == clisitef::kResultNoConnection) return {code, TEnd::NoConnection};
  if (code == clisitef::kResultCanceledByOperator || code == clisitef::kResultCanceledByUser)
    return {code, TEnd::Canceled};
  if (code < 0) return {code, TEnd::Failed};
  return {code, TEnd::None};
}

TTefResult TCliSiTefPort::LastResult() {
  TKaCliSiTefCliSiTef* driver = DriverCliSiTef(tef_);
  // Without a driver the code reads as 0, so the result is None.
  return CliSiTefResult(driver ? driver->UltimoSTS() : 0);
}

bool TCliSiTefPort::CancellingTransaction() {
  TKaCliSiTefCliSiTef* driver = DriverCliSiTef(tef_);
  return driver && driver->CancelandoTransacaoTEF();
}

std::string TCliSiTefPort::FiscalPrinterState() {
  const TKaCliSiTefTipo gp = tef_.GPAtual();
  // "R" only when the library is not initialised while the current GP is CliSiTef or VeSPague; "L"
  // otherwise.
  return !Initialised() && (gp == gpCliSiTef || gp == gpVeSPague) ? "R" : "L";
}

bool TCliSiTefPort::CliSiTefRunning() { return tef_.GPAtual() == gpCliSiTef; }

void TCliSiTefPort::Wait(int ms) { tef_.Esperar(ms); }

TPinpadPresence TCliSiTefPort::PinpadStatus() {
  EnsureInitialised();
  TKaCliSiTefCliSiTef* driver = DriverCliSiTef(tef_);
  if (!driver) throw std::runtime_error(kNoDriverText);
  // The driver words the library's answer; what each wording means is read
  // here, once.
  using S = TPinpadPresence::TState;
  static constexpr struct {
    const char* answer;
    S state;
  } kAnswers[] = {
      {"PINPAD conectado com sucesso...", S::Connected},
      {"Nenhum PINPAD conectado...", S::Disconnected},
      {"Erro na DLL ou arquivo .INI do PINPAD", S::Error},
  };
  TPinpadPresence presence;
  presence.answer = driver->VerificarPresencaPinPad();
  // Only an exact match sets a state; any other wording leaves the default state. The answer text
  // is kept either way.
  for (const auto& a : kAnswers)
    if (presence.answer == a.answer) presence.state = a.state;
  // Only Connected counts as connected for the metrics, so an error and an unknown wording both
  // count as not connected; the time is the local clock converted to unix seconds.
  ServiceMetrics().PinpadAnswered(presence.state == S::Connected, LocalToUnix(Clock::Get().Now()));
  return presence;
}

TTefPort::TLibrary TCliSiTefPort::Library() {
  TKaCliSiTefCliSiTef* driver = DriverCliSiTef(tef_);
  std::lock_guard<std::mutex> lock(library_lock_);
  TLibrary library;
  // A path is reported only when the set folder is not blank; without a driver, loaded is false.
  if (driver && !Trim(driver->PathDLL()).empty()) library.path = driver->CaminhoDLL();
  library.loaded = driver && driver->DLLCarregada();
  return library;
}

}  // namespace lumora
