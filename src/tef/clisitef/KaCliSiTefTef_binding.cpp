// The CliSiTef driver's life: construction and properties, binding of the
// library's entry points, configuration for a store and terminal, release,
// and the small PIN-pad operations.
#include <stdexcept>

#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/dynlib.h"
#include "platform/strings.h"
#include "tef/facade/KaCliSiTef.h"
#include "tef/clisitef/KaCliSiTefTef.h"

namespace lumora {

namespace {

// Thrown by VerificaEntrada whenever an entry point a call needs was never bound or was nulled by
// LimparEntradas.
const char* const kErroIniciarTEF = "Erro ao iniciar \"TEF\"";

// Message of a configuration result; empty for the results that count as
// success.
std::string MensagemConfiguracao(int resultado) {
  // Codes 1–3, 6–8 and 10–13 are the failures that Inicializar shows and throws; 0 and every code
  // outside the table, such as 4, 5 or 9, fall to the default.
  switch (resultado) {
    case 1: return "Endereço IP inválido ou não resolvido";
    case 2: return "Código da loja inválido";
    case 3: return "Código de terminal inválido";
    case 6: return "Erro na inicialização do TCP/IP";
    case 7: return "Falta de memória";
    case 8: return "Não encontrou a dll do \"TEF\" ou ela está com problemas";
    case 10: return "O PinPad não está devidamente configurado no arquivo CliSiTef.ini";
    case 11: return "Dados inválidos passados pela automação.";
    case 12: return "Modo seguro não ativo (possível falta de configuração no servidor SiTef do arquivo .cha).";
    case 13: return "Caminho da DLL inválido (o caminho completo das bibliotecas está muito grande).";
    default: return std::string();
  }
}

}  // namespace

// ---- construction ------------------------------------------------------------------

TKaCliSiTefCliSiTef::TKaCliSiTefCliSiTef(TKaCliSiTef* AOwner) : TKaCliSiTefClass(AOwner) {
  // This driver has no exchange files and no manager program.
  SetArqReq("");
  SetArqResp("");
  SetArqSTS("");
  SetArqTmp("");
  SetGPExeName("");
  SetTipo(gpCliSiTef);
  SetName("CliSiTef");
  // The base response is replaced by a CliSiTef response tagged with the same type, which the
  // downcast in RespCliSiTef relies on.
  auto resp = std::make_unique<TKaCliSiTefRespCliSiTef>();
  resp->SetTipoGP(gpCliSiTef);
  SubstituirResp(std::move(resp));
}

TKaCliSiTefCliSiTef::~TKaCliSiTefCliSiTef() = default;

// The unchecked static_cast is valid only while Resp() holds the TKaCliSiTefRespCliSiTef installed
// by the constructor, so the response must stay that type.
TKaCliSiTefRespCliSiTef& TKaCliSiTefCliSiTef::RespCliSiTef() { return static_cast<TKaCliSiTefRespCliSiTef&>(Resp()); }

std::unique_ptr<TKaCliSiTefClass> CriarDriverCliSiTef(TKaCliSiTef& owner) {
  return std::make_unique<TKaCliSiTefCliSiTef>(&owner);
}

// Returns null when the facade's CliSiTef slot holds no driver or a driver of another class, so
// callers must check before use.
TKaCliSiTefCliSiTef* DriverCliSiTef(TKaCliSiTef& facade) {
  return dynamic_cast<TKaCliSiTefCliSiTef*>(facade.TEFCliSiTef());
}

// ---- properties --------------------------------------------------------------------

std::string TKaCliSiTefCliSiTef::EnderecoIP() const { return AnsiToUtf8(fEnderecoIP); }
// Every text property is stored in Windows-1252, the form passed straight to the library, and
// converted to or from UTF-8 only in these accessors.
void TKaCliSiTefCliSiTef::SetEnderecoIP(const std::string& v) { fEnderecoIP = Utf8ToAnsi(v); }
std::string TKaCliSiTefCliSiTef::CodigoLoja() const { return AnsiToUtf8(fCodigoLoja); }
void TKaCliSiTefCliSiTef::SetCodigoLoja(const std::string& v) { fCodigoLoja = Utf8ToAnsi(v); }
std::string TKaCliSiTefCliSiTef::NumeroTerminal() const { return AnsiToUtf8(fNumeroTerminal); }
void TKaCliSiTefCliSiTef::SetNumeroTerminal(const std::string& v) { fNumeroTerminal = Utf8ToAnsi(v); }
std::string TKaCliSiTefCliSiTef::Operador() const { return AnsiToUtf8(fOperador); }
void TKaCliSiTefCliSiTef::SetOperador(const std::string& v) { fOperador = Utf8ToAnsi(v); }
std::string TKaCliSiTefCliSiTef::Restricoes() const { return AnsiToUtf8(fRestricoes); }
void TKaCliSiTefCliSiTef::SetRestricoes(const std::string& v) { fRestricoes = Utf8ToAnsi(v); }

// Returns a fresh UTF-8 copy; the stored lines stay in Windows-1252 for TextoParametrosAdicionais.
std::vector<std::string> TKaCliSiTefCliSiTef::ParametrosAdicionais() const {
  std::vector<std::string> out;
  for (const std::string& l : fParametrosAdicionais) out.push_back(AnsiToUtf8(l));
  return out;
}

// Replaces the whole list rather than appending to it.
void TKaCliSiTefCliSiTef::SetParametrosAdicionais(const std::vector<std::string>& linhas) {
  fParametrosAdicionais.clear();
  for (const std::string& l : linhas) fParametrosAdicionais.push_back(Utf8ToAnsi(l));
}

// Presets are kept as "code=value" lines. The "=" in the prefix keeps code 3 from matching a line
// "30=...". Because SetResposta never stores an empty value, an empty result always means there is
// no preset.
std::string TKaCliSiTefCliSiTef::Resposta(int codigo) const {
  const std::string nome = std::to_string(codigo) + "=";
  for (const std::string& l : fRespostas)
    if (l.compare(0, nome.size(), nome) == 0) return l.substr(nome.size());
  return std::string();
}

// An empty value removes the code's line. Otherwise the first matching line is overwritten or a
// new one is appended, so this method never adds a second line for a code.
void TKaCliSiTefCliSiTef::SetResposta(int codigo, const std::string& valor) {
  const std::string nome = std::to_string(codigo) + "=";
  for (auto it = fRespostas.begin(); it != fRespostas.end(); ++it) {
    if (it->compare(0, nome.size(), nome) != 0) continue;
    // Returning right after the erase matters, because the iterator is invalid once its line is
    // gone.
    if (valor.empty()) fRespostas.erase(it);
    else *it = nome + valor;
    return;
  }
  if (!valor.empty()) fRespostas.push_back(nome + valor);
}

// The requested count is ignored; two copies are always set.
void TKaCliSiTefCliSiTef::SetNumVias(int) { SetNumViasFlag(2); }

std::string TKaCliSiTefCliSiTef::TextoParametrosAdicionais() const {
  std::string lista;
  for (const std::string& l : fParametrosAdicionais) lista += l + "\r\n";
  // Example: lines "A=1" and "B=2" give "A=1\r\nB=2\r\n". Trimming gives "A=1\r\nB=2", and the
  // result is "[A=1;B=2];". An empty list gives "[];".
  std::string texto = "[" + StringReplaceAll(Trim(lista), "\r\n", ";") + "];";
  texto += "{ValorIncluiTaxa=0;};";
  const std::string& cnpjLoja = Owner().CNPJLoja();
  const std::string& cnpjQuorlin = Owner().CNPJQuorlin();
  // The client block is added only when both tax numbers are non-blank. If either one is blank,
  // the whole block is left out.
  if (!cnpjLoja.empty() && !cnpjQuorlin.empty())
    texto += "[ParmsClient=1=" + Utf8ToAnsi(Trim(cnpjLoja)) + ";2=" + Utf8ToAnsi(Trim(cnpjQuorlin)) + "];";
  return texto;
}

// ---- binding -------------------------------------------------------------------------

std::string TKaCliSiTefCliSiTef::CaminhoDLL() const {
  // A folder of blanks only names no folder: the loader's search order applies.
  const std::string pasta = Trim(fPathDLL);
  if (pasta.empty()) return NomeDLL();
  // Example: a folder "  /opt/sitef " becomes "/opt/sitef/" followed by NomeDLL(). A folder
  // already ending in "/" gets no second slash.
  return (pasta.back() == '/' ? pasta : pasta + "/") + NomeDLL();
}

// True only when all twelve entry points are bound. After a CarregarDLL that stopped partway, the
// earlier entries are set and this still reports false.
bool TKaCliSiTefCliSiTef::DLLCarregada() const {
  return xConfiguraIntSiTefInterativoEx && xIniciaFuncaoSiTefInterativo && xLeTrilha3 && xLeCartaoSeguro &&
         xLeCartaoDiretoSeguro && xLeCartaoDiretoEx && xContinuaFuncaoSiTefInterativo &&
         xFinalizaFuncaoSiTefInterativo && xFinalizaTransacaoSiTefInterativo && xEscreveMensagemPermanentePinPad &&
         xObtemQuantidadeTransacoesPendentes && xVerificaPresencaPinPad;
}

template <class F>
void TKaCliSiTefCliSiTef::CarregarFuncao(const char* Nome, F& Campo) {
  // An entry that is already bound is kept, so CarregarDLL can run again and bind only what is
  // still missing.
  if (Campo != nullptr) return;
  const std::string caminho = CaminhoDLL();
  std::string erro;
  void* endereco = LoadExport(caminho, Nome, &erro);
  if (endereco == nullptr) {
    Campo = nullptr;
    // The log keeps the full path and the loader's error text, while the exception names only the
    // library file.
    GravaLog(Name() + " CarregarFuncao: " + Nome + " de " + caminho + ": " + erro);
    throw std::runtime_error(std::string("Erro ao carregar a função:") + Nome + " de: " + NomeDLL());
  }
  // F is the field's own function-pointer type, so the cast gives the address the field's declared
  // signature.
  Campo = reinterpret_cast<F>(endereco);
}

// Binds in this order and stops at the first missing export, propagating its exception; entries
// bound before it stay set.
void TKaCliSiTefCliSiTef::CarregarDLL() {
  namespace api = clisitef;
  CarregarFuncao(api::kConfiguraIntSiTefInterativoEx, xConfiguraIntSiTefInterativoEx);
  CarregarFuncao(api::kIniciaFuncaoSiTefInterativo, xIniciaFuncaoSiTefInterativo);
  CarregarFuncao(api::kLeTrilha3, xLeTrilha3);
  CarregarFuncao(api::kLeCartaoSeguro, xLeCartaoSeguro);
  CarregarFuncao(api::kLeCartaoDiretoSeguro, xLeCartaoDiretoSeguro);
  CarregarFuncao(api::kLeCartaoDiretoEx, xLeCartaoDiretoEx);
  CarregarFuncao(api::kContinuaFuncaoSiTefInterativo, xContinuaFuncaoSiTefInterativo);
  CarregarFuncao(api::kFinalizaFuncaoSiTefInterativo, xFinalizaFuncaoSiTefInterativo);
  CarregarFuncao(api::kFinalizaTransacaoSiTefInterativo, xFinalizaTransacaoSiTefInterativo);
  CarregarFuncao(api::kEscreveMensagemPermanentePinPad, xEscreveMensagemPermanentePinPad);
  CarregarFuncao(api::kObtemQuantidadeTransacoesPendentes, xObtemQuantidadeTransacoesPendentes);
  CarregarFuncao(api::kVerificaPresencaPinPad, xVerificaPresencaPinPad);
}

// Nulling every pointer makes each VerificaEntrada check fail and lets CarregarFuncao bind afresh
// on the next Inicializar.
void TKaCliSiTefCliSiTef::LimparEntradas() {
  xConfiguraIntSiTefInterativoEx = nullptr;
  xIniciaFuncaoSiTefInterativo = nullptr;
  xLeTrilha3 = nullptr;
  xLeCartaoSeguro = nullptr;
  xLeCartaoDiretoSeguro = nullptr;
  xLeCartaoDiretoEx = nullptr;
  xContinuaFuncaoSiTefInterativo = nullptr;
  xFinalizaFuncaoSiTefInterativo = nullptr;
  xFinalizaTransacaoSiTefInterativo = nullptr;
  xEscreveMensagemPermanentePinPad = nullptr;
  xObtemQuantidadeTransacoesPendentes = nullptr;
  xVerificaPresencaPinPad = nullptr;
}

void TKaCliSiTefCliSiTef::DescarregarDLL() {
  // Binding took one reference per entry point and this drops one: the image
  // stays in the process, and a later binding finds it again.
  if (LibHandle h = ModuleHandleByPath(CaminhoDLL())) {
    std::string erro;
    if (!FreeLibraryHandle(h, &erro)) GravaLog(Name() + " DescarregarDLL: " + erro);
  }
  // Runs even when no module is found for the path or freeing it fails, so the pointers never
  // outlive the unbinding attempt.
  LimparEntradas();
}

void TKaCliSiTefCliSiTef::VerificaEntrada(bool ligada) const {
  // Each PIN-pad and loop call passes the presence of the pointers it needs, so an unbound driver
  // throws the start-up error instead of calling through null.
  if (!ligada) throw std::runtime_error(kErroIniciarTEF);
}

// ---- initialisation --------------------------------------------------------------------

void TKaCliSiTefCliSiTef::Inicializar() {
  // A second call while initialised does nothing, not even reconfiguring the store or terminal.
  if (Inicializado()) return;
  CarregarDLL();

  // Built once, so the logged text and the text passed to the library are the same.
  const std::string parametros = TextoParametrosAdicionais();
  GravaLogAnsi("*** ConfiguraIntSiTefInterativoEx. EnderecoIP: " + fEnderecoIP + " CodigoLoja: " + fCodigoLoja +
               " NumeroTerminal: " + fNumeroTerminal + " Resultado: 0" + " ParametrosAdicionais: " + parametros);
  // Address, store and terminal go to the library as stored, in Windows-1252, and the fourth
  // argument is fixed at 0.
  const int resultado = xConfiguraIntSiTefInterativoEx(fEnderecoIP.c_str(), fCodigoLoja.c_str(),
                                                       fNumeroTerminal.c_str(), 0, parametros.c_str());
  const std::string mensagem = MensagemConfiguracao(resultado);
  if (!mensagem.empty()) {
    // In service mode no dialog is shown, and the exception alone carries the message.
    if (!FTEFModoServico) ExibirCaixaModal(mensagem);
    throw EKaCliSiTefErro(mensagem);
  }

  GravaLog(Name() + " Inicializado CliSiTEF");
  try {
    // Its result is discarded, and any exception it throws is swallowed.
    Owner().EstadoECF();
  } catch (...) {
    // A point of sale without a fiscal printer answer still initialises.
  }
  // The flag is set before ConfirmarTransacoesBackup runs, so an exception from that call still
  // leaves the driver initialised.
  SetInicializadoFlag(true);
  ConfirmarTransacoesBackup();
}

void TKaCliSiTefCliSiTef::DesInicializar() {
  // Unbinds the library first, then lets the base class reset its own state.
  DescarregarDLL();
  TKaCliSiTefClass::DesInicializar();
}

// Always throws: this driver has no local manager program to start.
void TKaCliSiTefCliSiTef::AtivarGP() { throw std::runtime_error("CliSiTef não pode ser ativado localmente"); }

// ---- PIN pad ------------------------------------------------------------------------------

int TKaCliSiTefCliSiTef::DefineMensagemPermanentePinPad(const std::string& Mensagem) {
  VerificaEntrada(xEscreveMensagemPermanentePinPad != nullptr);
  // Returns the library's result code unchanged.
  return xEscreveMensagemPermanentePinPad(Mensagem.c_str());
}

std::string TKaCliSiTefCliSiTef::VerificarPresencaPinPad() {
  VerificaEntrada(xVerificaPresencaPinPad != nullptr);
  // Codes other than 1, 0 and -1 give an empty string.
  switch (xVerificaPresencaPinPad()) {
    case 1: return "PINPAD conectado com sucesso...";
    case 0: return "Nenhum PINPAD conectado...";
    case -1: return "Erro na DLL ou arquivo .INI do PINPAD";
    default: return std::string();
  }
}

// Takes the date as text already in the library's format and logs the count.
// ObtemQuantidadeTransacoesPendentes instead formats a TDateTime as yyyymmdd and writes no log.
int TKaCliSiTefCliSiTef::QuantidadePendente(const std::string& Data, const std::string& CupomFiscal) {
  VerificaEntrada(xObtemQuantidadeTransacoesPendentes != nullptr);
  const int n = xObtemQuantidadeTransacoesPendentes(Data.c_str(), CupomFiscal.c_str());
  GravaLogAnsi("*** ObtemQuantidadeTransacoesPendentes Data: " + Data + " Documento: " + CupomFiscal + " -> " +
               std::to_string(n));
  return n;
}

int TKaCliSiTefCliSiTef::FinalizarPendente(bool Confirma, const std::string& CupomFiscal, const std::string& Data,
                                           const std::string& Hora) {
  VerificaEntrada(xFinalizaFuncaoSiTefInterativo != nullptr);
  // Confirma maps to 1 or 0, and the extra-parameters argument is always empty.
  const int r = xFinalizaFuncaoSiTefInterativo(Confirma ? 1 : 0, CupomFiscal.c_str(), Data.c_str(), Hora.c_str(), "");
  GravaLogAnsi(std::string("*** FinalizaFuncaoSiTefInterativo (pendente) -> ") +
               (Confirma ? "Confirmação: SIM" : "Cancelamento: NÃO") + " Documento: " + CupomFiscal + " Data: " + Data +
               " Hora: " + Hora + " -> " + std::to_string(r));
  return r;
}

int TKaCliSiTefCliSiTef::ObtemQuantidadeTransacoesPendentes(TDateTime Data, const std::string& CupomFiscal) {
  const std::string data = FormatDateTime("yyyymmdd", Data);
  VerificaEntrada(xObtemQuantidadeTransacoesPendentes != nullptr);
  return xObtemQuantidadeTransacoesPendentes(data.c_str(), CupomFiscal.c_str());
}

}  // namespace lumora
