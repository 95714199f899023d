/*
 * Chooses among TEF drivers and forwards each operation to the current one. A process-wide
 * registry, guarded by one mutex, holds a factory per driver type and a sale-closing callback.
 * Each TKaCliSiTef copies the factories when built, creates one driver per factory that yields
 * one, and points fTEF at the driver of the selected type. Operations take an optional type,
 * select it and forward through DriverAtual, converting UTF-8 text to ANSI and double amounts to
 * Currency. Pending responses are confirmed or cancelled in bulk, and the host is notified after
 * each pass.
 */
#include "tef/facade/KaCliSiTef.h"

#include <array>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora {

namespace {

std::mutex& RegistroMutex() {
  static std::mutex mu;
  return mu;
}

std::array<TKaCliSiTefDriverFactory, kKaCliSiTefTipoCount>& RegistroDrivers() {
  // The facade always offers its CliSiTef driver (hosts and tests may replace
  // it); naming it here also keeps the driver in every program that links
  // the component.
  static std::array<TKaCliSiTefDriverFactory, kKaCliSiTefTipoCount> fabricas = [] {
    // Built once, on first use, through static initialisation. Only the gpCliSiTef slot gets a
    // factory; the others stay empty.
    std::array<TKaCliSiTefDriverFactory, kKaCliSiTefTipoCount> a;
    a[gpCliSiTef] = CriarDriverCliSiTef;
    // Copies of CliSiTef responses recovered from backups parse their lines
    // with the driver's response class, unless a host registered its own.
    if (auto anterior = RegistrarClasseResposta(gpCliSiTef, CriarRespostaCliSiTef))
      RegistrarClasseResposta(gpCliSiTef, std::move(anterior));
    return a;
  }();
  return fabricas;
}

}  // namespace

// This accessor takes no lock itself; every caller in this file holds RegistroMutex around its
// use.
TKaCliSiTef::TFechamentoVenda& RegistroFechamentoVenda() {
  static TKaCliSiTef::TFechamentoVenda fechamento;
  return fechamento;
}

// ---- identification --------------------------------------------------------------

void TKaCliSiTefIdentificacao::SetNomeAplicacao(const std::string& v) { fNomeAplicacao = Trim(v); }
void TKaCliSiTefIdentificacao::SetVersaoAplicacao(const std::string& v) { fVersaoAplicacao = Trim(v); }
void TKaCliSiTefIdentificacao::SetSoftwareHouse(const std::string& v) { fSoftwareHouse = Trim(v); }
void TKaCliSiTefIdentificacao::SetRazaoSocial(const std::string& v) { fRazaoSocial = Trim(v); }

// ---- construction ----------------------------------------------------------------

TKaCliSiTefDriverFactory TKaCliSiTef::RegistrarDriver(TKaCliSiTefTipo tipo, TKaCliSiTefDriverFactory factory) {
  // The range check runs before the lock is taken. The previous factory is returned so a caller
  // can restore it. A change affects only facades constructed afterwards, since each one copies
  // the array.
  if (tipo < 0 || tipo >= kKaCliSiTefTipoCount) throw std::invalid_argument("TKaCliSiTefTipo inválido");
  std::lock_guard<std::mutex> lock(RegistroMutex());
  auto& slot = RegistroDrivers()[static_cast<size_t>(tipo)];
  TKaCliSiTefDriverFactory anterior = std::move(slot);
  slot = std::move(factory);
  return anterior;
}

TKaCliSiTef::TFechamentoVenda TKaCliSiTef::RegistrarFechamentoVenda(TFechamentoVenda fechamento) {
  std::lock_guard<std::mutex> lock(RegistroMutex());
  // The moved-from callback is overwritten on the next line while the lock is still held.
  TFechamentoVenda anterior = std::move(RegistroFechamentoVenda());
  RegistroFechamentoVenda() = std::move(fechamento);
  return anterior;
}

void TKaCliSiTef::FecharVenda() {
  TFechamentoVenda fechamento;
  {
    std::lock_guard<std::mutex> lock(RegistroMutex());
    // The callback is copied under the lock and called outside it, so it may itself call
    // RegistrarFechamentoVenda without deadlocking on the non-recursive mutex.
    fechamento = RegistroFechamentoVenda();
  }
  if (!fechamento) throw EKaCliSiTefErro("Fechamento da venda não disponível neste programa");
  fechamento(*this);
}

TKaCliSiTef::TKaCliSiTef() {
  std::array<TKaCliSiTefDriverFactory, kKaCliSiTefTipoCount> fabricas;
  {
    std::lock_guard<std::mutex> lock(RegistroMutex());
    // Factories are copied under the lock and called outside it, so a factory may use the
    // registry. A factory that returns null adds no driver.
    fabricas = RegistroDrivers();
  }
  for (auto& fabrica : fabricas) {
    if (!fabrica) continue;
    std::unique_ptr<TKaCliSiTefClass> driver = fabrica(*this);
    if (!driver) continue;
    // fTEFCliSiTef keeps the first CliSiTef driver built; ConfirmarTransacao uses it whatever the
    // current selection is.
    if (driver->Tipo() == gpCliSiTef && fTEFCliSiTef == nullptr) fTEFCliSiTef = driver.get();
    fDrivers.Add(std::move(driver));
  }
  // fTEF is set only if a driver of this type was built. Otherwise it stays null, and DriverAtual
  // throws until a built type is selected.
  SetGPAtual(gpTefDial);
}

TKaCliSiTef::~TKaCliSiTef() = default;

// ---- properties -------------------------------------------------------------------

void TKaCliSiTef::SetImpressoraCupom(const std::string& v) {
  if (v != fImpressoraCupom) fImpressoraCupom = v;
}

void TKaCliSiTef::VerificarPendentes(bool atual, bool novo, const char* propriedade) const {
  // The three flag setters share this check. A real change is refused while responses are pending,
  // but setting the current value again always passes.
  if (atual != novo && fRespostasPendentes.Count() > 0)
    throw std::runtime_error(std::string("Existem Respostas Pendentes. Não é possível alterar \"") + propriedade +
                             "\"");
}

void TKaCliSiTef::SetMultiplosCartoes(bool v) {
  VerificarPendentes(fMultiplosCartoes, v, "MultiplosCartoes");
  fMultiplosCartoes = v;
}

void TKaCliSiTef::SetAutoEfetuarPagamento(bool v) {
  VerificarPendentes(fAutoEfetuarPagamento, v, "AutoEfetuarPagamento");
  fAutoEfetuarPagamento = v;
}

void TKaCliSiTef::SetAutoFinalizarCupom(bool v) {
  VerificarPendentes(fAutoFinalizarCupom, v, "AutoFinalizarCupom");
  fAutoFinalizarCupom = v;
}

void TKaCliSiTef::SetEsperaSleep(int v) {
  // Setting the current value returns before the 10-500 range check.
  if (v == fEsperaSleep) return;
  if (v < 10) throw std::runtime_error("Valor mínimo de EsperaSleep deve ser: 10");
  if (v > 500) throw std::runtime_error("Valor máximo de EsperaSleep deve ser: 500");
  fEsperaSleep = v;
}

const std::string& TKaCliSiTef::PathBackup() {
  // On first read this defaults to the executable's folder plus "TEF"; if it is later set to
  // empty, the next read gives the default again.
  if (fPathBackup.empty()) fPathBackup = ExeDir() + "TEF";
  return fPathBackup;
}

void TKaCliSiTef::SetPathBackup(const std::string& v) {
  if (v == fPathBackup) return;
  if (fTEF != nullptr && fTEF->Inicializado())
    throw std::runtime_error("PathBackup não pode ser modificado com o KaCliSiTef Inicializado");
  std::string s = Trim(v);
  // One trailing slash or backslash is dropped unless it is the whole path: "C:\TEF\" becomes
  // "C:\TEF", while "/" stays.
  if (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  fPathBackup = s;
}

void TKaCliSiTef::SetArqLOG(const std::string& v) {
  for (int i = 0; i < fDrivers.Count(); ++i) {
    TKaCliSiTefClass& d = fDrivers.Objects(i);
    // Only drivers still using the facade's old log file move to the new one. A driver given its
    // own file keeps it.
    if (d.ArqLOG() == fArqLOG) d.SetArqLOG(v);
  }
  fArqLOG = v;
}

void TKaCliSiTef::SetGPAtual(TKaCliSiTefTipo v) {
  if (v == fGPAtual) return;
  fGPAtual = v;
  // The last driver of the chosen type wins. If none matches, fTEF keeps pointing at the
  // previously selected driver.
  for (int i = 0; i < fDrivers.Count(); ++i)
    if (fDrivers.Objects(i).Tipo() == v) fTEF = &fDrivers.Objects(i);
}

TKaCliSiTefClass& TKaCliSiTef::DriverAtual() const {
  if (fTEF == nullptr)
    throw EKaCliSiTefErro("Gerenciador Padrão " + NomeEnum(fGPAtual) + " não disponível");
  return *fTEF;
}

TKaCliSiTefReq& TKaCliSiTef::Req() const { return DriverAtual().Req(); }
TKaCliSiTefResp& TKaCliSiTef::Resp() const { return DriverAtual().Resp(); }

void TKaCliSiTef::SetEstadoReq(TKaCliSiTefReqEstado v) {
  if (v == fEstadoReq) return;
  fEstadoReq = v;
  if (OnMudaEstadoReq) OnMudaEstadoReq(v);
}

void TKaCliSiTef::SetEstadoResp(TKaCliSiTefRespEstado v) {
  if (v == fEstadoResp) return;
  fEstadoResp = v;
  if (OnMudaEstadoResp) OnMudaEstadoResp(v);
}

// These return empty when no driver is selected, instead of throwing as DriverAtual does.
std::string TKaCliSiTef::ArqTemp() const { return fTEF ? fTEF->ArqTmp() : std::string(); }
std::string TKaCliSiTef::ArqReq() const { return fTEF ? fTEF->ArqReq() : std::string(); }
std::string TKaCliSiTef::ArqSTS() const { return fTEF ? fTEF->ArqSTS() : std::string(); }
std::string TKaCliSiTef::ArqResp() const { return fTEF ? fTEF->ArqResp() : std::string(); }
std::string TKaCliSiTef::GPExeName() const { return fTEF ? fTEF->GPExeName() : std::string(); }

void TKaCliSiTef::GravaLog(const std::string& texto) const {
  // With no driver selected, the text goes to the facade's own log file.
  if (fTEF != nullptr) fTEF->GravaLog(texto);
  else GravaLogTEF(fArqLOG, texto);
}

void TKaCliSiTef::Esperar(int ms) {
  // When OnEsperar is set it replaces the sleep entirely. A negative wait sleeps for zero.
  if (OnEsperar) OnEsperar(ms);
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
}

// ---- initialisation ------------------------------------------------------------------

void TKaCliSiTef::SelecionarGP(TKaCliSiTefTipo GP) {
  // gpNenhum keeps the current selection; this is how the methods taking a type act on the current
  // driver.
  if (GP != gpNenhum) SetGPAtual(GP);
}

void TKaCliSiTef::Inicializar(TKaCliSiTefTipo GP) {
  // All six host events are checked before anything else, so a missing one throws before the
  // backup folder is created.
  if (!OnExibeMsg) throw std::runtime_error("Evento \"OnExibeMsg\" não programado");
  if (!OnComandaECF) throw std::runtime_error("Evento \"OnComandaECF\" não programado");
  if (!OnComandaImpressao) throw std::runtime_error("Evento \"OnComandaImpressão\" não programado");
  if (!OnComandaECFAbreVinculado) throw std::runtime_error("Evento \"OnComandaECFAbreVinculado\" não programado");
  if (!OnComandaECFImprimeVia) throw std::runtime_error("Evento \"OnComandaECFImprimeVia\" não programado");
  if (!OnInfoECF) throw std::runtime_error("Evento \"OnInfoECF\" não programado");

  const std::string pasta = PathBackup();
  // The folder is created if missing and then checked again, so a creation failure surfaces as the
  // error below.
  if (!DirectoryExists(pasta)) ForceDirectories(pasta);
  if (!DirectoryExists(pasta)) throw std::runtime_error("Diretório de Backup não existente:\r\n" + pasta);

  if (GP != gpNenhum) {
    SelecionarGP(GP);
    // SetGPAtual keeps the old fTEF when no driver of GP exists, so the type is checked again
    // here.
    if (fTEF == nullptr || fTEF->Tipo() != GP)
      throw std::runtime_error("Gerenciador Padrão " + NomeEnum(GP) + " não disponível");
    TKaCliSiTefClass& d = *fTEF;
    try {
      // Any std::exception rolls the driver back to uninitialised, and a failure of that rollback
      // is swallowed. The caller gets one generic error; the detail goes only to the driver log.
      d.SetInicializado(true);
      d.SetHabilitado(true);
    } catch (const std::exception& e) {
      d.GravaLog(fName + " Inicializar: " + d.Name() + " Erro: " + e.what());
      try {
        d.SetInicializado(false);
      } catch (...) {
      }
      throw std::runtime_error("Erro ao conectar com servidor TEF");
    }
    return;
  }

  // With gpNenhum every enabled driver is initialised. Failures do not stop the loop: their
  // messages are joined with CRLF and thrown together once all drivers were tried.
  std::string erros;
  for (int i = 0; i < fDrivers.Count(); ++i) {
    TKaCliSiTefClass& d = fDrivers.Objects(i);
    if (!d.Habilitado()) continue;
    try {
      d.SetInicializado(true);
    } catch (const std::exception& e) {
      try {
        d.SetInicializado(false);
      } catch (...) {
      }
      erros += std::string(e.what()) + "\r\n";
    }
  }
  if (!erros.empty()) throw std::runtime_error(erros);
}

void TKaCliSiTef::DesInicializar(TKaCliSiTefTipo GP) {
  if (GP != gpNenhum) {
    SelecionarGP(GP);
    if (fTEF != nullptr) fTEF->SetInicializado(false);
    return;
  }
  for (int i = 0; i < fDrivers.Count(); ++i)
    if (fDrivers.Objects(i).Habilitado()) fDrivers.Objects(i).SetInicializado(false);
}

bool TKaCliSiTef::Inicializado(TKaCliSiTefTipo GP) {
  // Passing a type changes the current selection as a side effect.
  SelecionarGP(GP);
  return fTEF != nullptr && fTEF->Inicializado();
}

// ---- forwarding ----------------------------------------------------------------------

void TKaCliSiTef::AtivarGP(TKaCliSiTefTipo GP) {
  if (GP != gpNenhum) {
    SelecionarGP(GP);
    DriverAtual().AtivarGP();
    return;
  }
  for (int i = 0; i < fDrivers.Count(); ++i)
    if (fDrivers.Objects(i).Habilitado()) fDrivers.Objects(i).AtivarGP();
}

void TKaCliSiTef::ATV(TKaCliSiTefTipo GP) {
  SelecionarGP(GP);
  DriverAtual().ATV();
}

bool TKaCliSiTef::ADM(TKaCliSiTefTipo GP) {
  SelecionarGP(GP);
  return DriverAtual().ADM();
}

bool TKaCliSiTef::CRT(double Valor, const std::string& IndiceFPG_ECF, const std::string& DocumentoVinculado, int Moeda,
                      const std::string& NumeroCartaoDigitado, const std::string& DataVencimentoDigitado,
                      const std::string& CVVDigitado, const std::string& QtdParcela) {
  // Amounts arrive as double and go on as Currency; all text goes from UTF-8 to ANSI.
  // DocumentoVinculado moves from the third to the seventh argument.
  return DriverAtual().CRT(Currency::FromDouble(Valor), Utf8ToAnsi(IndiceFPG_ECF), Utf8ToAnsi(NumeroCartaoDigitado),
                           Utf8ToAnsi(DataVencimentoDigitado), Utf8ToAnsi(CVVDigitado), Utf8ToAnsi(QtdParcela),
                           Utf8ToAnsi(DocumentoVinculado), Moeda);
}

bool TKaCliSiTef::CHQ(double Valor, const std::string& IndiceFPG_ECF, const std::string& DocumentoVinculado,
                      const std::string& CMC7, char TipoPessoa, const std::string& DocumentoPessoa,
                      TDateTime DataCheque, const std::string& Banco, const std::string& Agencia,
                      const std::string& AgenciaDC, const std::string& Conta, const std::string& ContaDC,
                      const std::string& Cheque, const std::string& ChequeDC, const std::string& Compensacao) {
  return DriverAtual().CHQ(Currency::FromDouble(Valor), Utf8ToAnsi(IndiceFPG_ECF), Utf8ToAnsi(DocumentoVinculado),
                           Utf8ToAnsi(CMC7), TipoPessoa, Utf8ToAnsi(DocumentoPessoa), DataCheque, Utf8ToAnsi(Banco),
                           Utf8ToAnsi(Agencia), Utf8ToAnsi(AgenciaDC), Utf8ToAnsi(Conta), Utf8ToAnsi(ContaDC),
                           Utf8ToAnsi(Cheque), Utf8ToAnsi(ChequeDC), Utf8ToAnsi(Compensacao));
}

bool TKaCliSiTef::CNC(const std::string& Rede, const std::string& NSU, TDateTime DataHoraTransacao, double Valor) {
  return DriverAtual().CNC(Utf8ToAnsi(Rede), Utf8ToAnsi(NSU), DataHoraTransacao, Currency::FromDouble(Valor));
}

void TKaCliSiTef::CNF(const std::string& Rede, const std::string& NSU, const std::string& Finalizacao,
                      const std::string& DocumentoVinculado) {
  DriverAtual().CNF(Utf8ToAnsi(Rede), Utf8ToAnsi(NSU), Utf8ToAnsi(Finalizacao), Utf8ToAnsi(DocumentoVinculado));
}

void TKaCliSiTef::NCN(const std::string& Rede, const std::string& NSU, const std::string& Finalizacao, double Valor,
                      const std::string& DocumentoVinculado) {
  DriverAtual().NCN(Utf8ToAnsi(Rede), Utf8ToAnsi(NSU), Utf8ToAnsi(Finalizacao), Currency::FromDouble(Valor),
                    Utf8ToAnsi(DocumentoVinculado));
}

std::string TKaCliSiTef::LerTrilha3() {
  std::string resposta;
  DriverAtual().LerTrilha3(resposta);
  // The driver's ANSI answer is converted back to UTF-8.
  return AnsiToUtf8(resposta);
}

std::string TKaCliSiTef::LerCartaoSeguro() {
  // The driver's result is not passed on; callers always get an empty string.
  DriverAtual().LerCartaoSeguro();
  return std::string();
}

void TKaCliSiTef::LimparTeclado() {
  bool tratado = false;
  // tratado is not read afterwards, so whatever the handler sets has no effect.
  if (OnLimpaTeclado) OnLimpaTeclado(tratado);
  // Without a desktop there is no keyboard queue to empty.
}

void TKaCliSiTef::RestaurarFocoAplicacao() {
  bool tratado = false;
  if (OnRestauraFocoAplicacao) OnRestauraFocoAplicacao(tratado);
  // Without a desktop there is no window to bring to the front.
}

// ---- confirmation and undo --------------------------------------------------------------

bool TKaCliSiTef::ConfirmarTransacao(bool Confirma, const std::string& DocumentoVinculado) {
  // Uses the CliSiTef driver directly rather than the current one. Returns false when no such
  // driver was built, or when finalisation throws after the error is logged.
  if (fTEFCliSiTef == nullptr) return false;
  try {
    fTEFCliSiTef->FinalizarTransacao(Confirma, Utf8ToAnsi(DocumentoVinculado));
    return true;
  } catch (const std::exception& e) {
    fTEFCliSiTef->GravaLog("ConfirmarTransacao: Erro: " + std::string(e.what()));
  } catch (...) {
    fTEFCliSiTef->GravaLog("ConfirmarTransacao: Erro");
  }
  return false;
}

void TKaCliSiTef::ConfirmarTransacoesPendentes() {
  GravaLog("ConfirmarTransacoesPendentes");
  // Each response is confirmed once; one that fails is logged and its files
  // stay on disk, so the next start recovers it from its backup.
  for (int i = 0; i < fRespostasPendentes.Count(); ++i) {
    TKaCliSiTefResp& r = fRespostasPendentes.Objects(i);
    try {
      // Each response selects its own driver type before CNF. That selection stays in place after
      // the loop.
      SetGPAtual(r.TipoGP());
      // Responses already marked as sent skip CNF, so a response is never confirmed twice. The
      // files are deleted only after a CNF that did not throw.
      if (!r.CNFEnviado()) {
        DriverAtual().CNF(r.Rede(), r.NSU(), r.Finalizacao(), r.DocumentoVinculado());
        r.SetCNFEnviado(true);
      }
      TKaCliSiTefClass::ApagarArquivo(r.ArqRespPendente());
      TKaCliSiTefClass::ApagarArquivo(r.ArqBackup());
    } catch (const std::exception& e) {
      GravaLog("ConfirmarTransacoesPendentes: Erro: " + std::string(e.what()));
    }
  }
  try {
    // The host callback sees the whole list, failed confirmations included. The list is cleared
    // whether the callback returns or throws.
    if (OnDepoisConfirmarTransacoes) OnDepoisConfirmarTransacoes(fRespostasPendentes);
  } catch (...) {
    fRespostasPendentes.Clear();
    throw;
  }
  fRespostasPendentes.Clear();
}

void TKaCliSiTef::CancelarTransacoesPendentes() {
  // In service mode nothing is cancelled and the pending list is kept.
  if (fModoServico) return;
  for (int i = 0; i < fDrivers.Count(); ++i)
    if (fDrivers.Objects(i).Habilitado()) fDrivers.Objects(i).CancelarTransacoesPendentesClass();
  try {
    if (OnDepoisCancelarTransacoes) OnDepoisCancelarTransacoes(fRespostasPendentes);
  } catch (...) {
    fRespostasPendentes.Clear();
    throw;
  }
  fRespostasPendentes.Clear();
}

}  // namespace lumora
