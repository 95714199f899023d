/*
 * Provides the behaviour every TEF driver inherits: a log writer shared across the process, a
 * constructor that seeds the request sequence from the clock and creates empty request and
 * response records, path setters that trim, and default operations that refuse through
 * NaoSuportado, so a derived driver offers only what it overrides. The argument-free NCN and CNF
 * read the current response and forward to the argument forms, so a driver that overrides those
 * forms gets the short forms too. TKaCliSiTefClassList owns its drivers and rejects null drivers
 * and out-of-range indices.
 */
#include "tef/base/KaCliSiTefClass.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "tef/facade/KaCliSiTef.h"

namespace lumora {

namespace {
// Built on first use and shared by every log file of the process, so writers of different files
// also wait for each other.
std::mutex& LogMutex() {
  static std::mutex mu;
  return mu;
}
}  // namespace

void GravaLogTEF(const std::string& arquivo, const std::string& texto_utf8) {
  // An empty path turns logging off.
  if (arquivo.empty()) return;
  try {
    // The line is built before the lock is taken, so formatting and code-page conversion run
    // outside it.
    std::string linha = "-- " + FormatDateTime("dd/mm hh:nn:ss:zzz", Clock::Get().Now()) + " - " +
                        Utf8ToAnsi(texto_utf8) + "\r\n";
    std::lock_guard<std::mutex> lock(LogMutex());
    // Other processes writing the same log wait while the line is written.
    AppendToFile(arquivo, linha, TFileLock::Exclusive);
  } catch (...) {
    // Logging never disturbs an operation.
  }
}

// fOwner is set in the initialiser before the null check, and nothing else is built when the check
// throws.
TKaCliSiTefClass::TKaCliSiTefClass(TKaCliSiTef* AOwner) : fOwner(AOwner) {
  if (AOwner == nullptr) throw EKaCliSiTefErro("TKaCliSiTefClass deve ser criado por TKaCliSiTef");
  DateParts agora = DecodeDateTime(Clock::Get().Now());
  // Seconds since midnight, 0 to 86399: at 14:07:09 this is 14*3600 + 7*60 + 9 = 50829.
  fpIDSeq = agora.hour * 3600 + agora.minute * 60 + agora.second;
  fpResp = std::make_unique<TKaCliSiTefResp>();
  fpReq = std::make_unique<TKaCliSiTefReq>();
  fOwner->SetEstadoReq(reqNenhum);
  fOwner->SetEstadoResp(respNenhum);
}

TKaCliSiTefClass::~TKaCliSiTefClass() = default;

// Trimmed so blanks around a configured path do not become part of the file name.
void TKaCliSiTefClass::SetArqReq(const std::string& v) { fArqReq = Trim(v); }
void TKaCliSiTefClass::SetArqTmp(const std::string& v) { fArqTmp = Trim(v); }
void TKaCliSiTefClass::SetArqResp(const std::string& v) { fArqResp = Trim(v); }
void TKaCliSiTefClass::SetArqSTS(const std::string& v) { fArqSTS = Trim(v); }
void TKaCliSiTefClass::SetGPExeName(const std::string& v) { fGPExeName = Trim(v); }

// In the base, true ends in Inicializar, which throws through NaoSuportado, so a driver must
// override Inicializar for this to work.
void TKaCliSiTefClass::SetInicializado(bool v) {
  if (v) Inicializar();
  else DesInicializar();
}

void TKaCliSiTefClass::GravaLog(const std::string& texto) const { GravaLogTEF(fArqLOG, texto); }

// Converted to UTF-8 because GravaLogTEF converts the text back to Windows-1252 when it writes.
void TKaCliSiTefClass::GravaLogAnsi(const std::string& texto) const { GravaLogTEF(fArqLOG, AnsiToUtf8(texto)); }

void TKaCliSiTefClass::VerificaInicializado() const {
  if (!fpInicializado)
    throw EKaCliSiTefGPNaoInicializado("Gerenciador Padrão: " + fName + " não foi inicializado");
}

// A null argument is ignored and the current response is kept.
void TKaCliSiTefClass::SubstituirResp(std::unique_ptr<TKaCliSiTefResp> resp) {
  if (resp) fpResp = std::move(resp);
}

// The result of unlink is not checked; success is judged by whether the file still exists
// afterwards, so a file that was already missing passes.
void TKaCliSiTefClass::ApagarArquivo(const std::string& nome) {
  if (nome.empty()) return;
  ::unlink(nome.c_str());
  if (FileExists(nome)) throw EKaCliSiTefArquivo("Erro ao apagar o arquivo:\r\n" + nome);
}

// Without the hook, only the log line is written.
void TKaCliSiTefClass::ExibirCaixaModal(const std::string& texto) const {
  GravaLog(fName + " MessageBox: " + texto);
  if (fOwner->OnCaixaMensagemModal) fOwner->OnCaixaMensagemModal(texto);
}

// Always throws, so the value-returning stubs below can end without a return statement.
void TKaCliSiTefClass::NaoSuportado(const std::string& operacao) const {
  throw EKaCliSiTefErro("Operação " + operacao + " não suportada pelo Gerenciador Padrão: " + fName);
}

// ---- virtual operations: the base behaviour ----------------------------------
// The file-exchange operations live in KaCliSiTefClass_troca*.cpp.

void TKaCliSiTefClass::SetNumVias(int Value) { fpNumVias = Value; }

// A request counts as started once its header is non-empty.
void TKaCliSiTefClass::VerificaRequisicaoIniciada() {
  if (fpReq->Header().empty()) throw EKaCliSiTefErro("Nenhuma Requisição Iniciada");
}

// Unlike the other operations, this works in the base: it clears the flag and logs.
void TKaCliSiTefClass::DesInicializar() {
  fpInicializado = false;
  GravaLog(fName + " DesInicializado");
}

int TKaCliSiTefClass::LerTrilha3(std::string&) { NaoSuportado("LerTrilha3"); }
int TKaCliSiTefClass::LerCartaoSeguro() { NaoSuportado("LerCartaoSeguro"); }

// The operations of a kind: a driver offers those it overrides.
void TKaCliSiTefClass::IniciarRequisicao(const std::string&, int) { NaoSuportado("IniciarRequisicao"); }
void TKaCliSiTefClass::GravarIdentificacaoAutomacao() { NaoSuportado("GravarIdentificacaoAutomacao"); }
void TKaCliSiTefClass::FinalizarRequisicao() { NaoSuportado("FinalizarRequisicao"); }
bool TKaCliSiTefClass::RespostaValida() { NaoSuportado("RespostaValida"); }
void TKaCliSiTefClass::LerRespostaRequisicao() { NaoSuportado("LerRespostaRequisicao"); }
void TKaCliSiTefClass::FinalizarResposta(bool) { NaoSuportado("FinalizarResposta"); }
void TKaCliSiTefClass::ProcessarResposta() { NaoSuportado("ProcessarResposta"); }
bool TKaCliSiTefClass::ProcessarRespostaPagamento(const std::string&, Currency) {
  NaoSuportado("ProcessarRespostaPagamento");
}
void TKaCliSiTefClass::Inicializar() { NaoSuportado("Inicializar"); }
void TKaCliSiTefClass::VerificaAtivo() { NaoSuportado("VerificaAtivo"); }
void TKaCliSiTefClass::AtivarGP() { NaoSuportado("AtivarGP"); }
void TKaCliSiTefClass::ATV() { NaoSuportado("ATV"); }
bool TKaCliSiTefClass::ADM() { NaoSuportado("ADM"); }
bool TKaCliSiTefClass::CRT(Currency, const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&, int) {
  NaoSuportado("CRT");
}
bool TKaCliSiTefClass::CHQ(Currency, const std::string&, const std::string&, const std::string&, char,
                           const std::string&, TDateTime, const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&) {
  NaoSuportado("CHQ");
}
bool TKaCliSiTefClass::CNC() { NaoSuportado("CNC"); }
bool TKaCliSiTefClass::CNC(const std::string&, const std::string&, TDateTime, Currency) { NaoSuportado("CNC"); }
void TKaCliSiTefClass::CNF(const std::string&, const std::string&, const std::string&, const std::string&) {
  NaoSuportado("CNF");
}
void TKaCliSiTefClass::NCN(const std::string&, const std::string&, const std::string&, Currency, const std::string&) {
  NaoSuportado("NCN");
}

// Forwards the current response's network, NSU, finalisation, total and linked document to the
// argument form, which a driver must override.
void TKaCliSiTefClass::NCN() {
  TKaCliSiTefResp& r = *fpResp;
  NCN(r.Rede(), r.NSU(), r.Finalizacao(), r.ValorTotal(), r.DocumentoVinculado());
}

// Same as NCN above, without the amount.
void TKaCliSiTefClass::CNF() {
  TKaCliSiTefResp& r = *fpResp;
  CNF(r.Rede(), r.NSU(), r.Finalizacao(), r.DocumentoVinculado());
}

void TKaCliSiTefClass::FinalizarTransacao(bool, const std::string&) { NaoSuportado("FinalizarTransacao"); }

// ---- driver list ----------------------------------------------------------------

int TKaCliSiTefClassList::Add(std::unique_ptr<TKaCliSiTefClass> obj) {
  // Returns the new driver's index; a list of two drivers returns 2.
  if (!obj) throw std::invalid_argument("TKaCliSiTefClassList.Add: driver nulo");
  fItens.push_back(std::move(obj));
  return Count() - 1;
}

TKaCliSiTefClass& TKaCliSiTefClassList::Objects(int Index) const {
  if (Index < 0 || Index >= Count())
    throw std::out_of_range("Índice da lista fora dos limites (" + std::to_string(Index) + ")");
  return *fItens[static_cast<size_t>(Index)];
}

// The index is checked before the pointer, and the driver held at that index is destroyed by the
// assignment.
void TKaCliSiTefClassList::SetObjects(int Index, std::unique_ptr<TKaCliSiTefClass> obj) {
  if (Index < 0 || Index >= Count())
    throw std::out_of_range("Índice da lista fora dos limites (" + std::to_string(Index) + ")");
  if (!obj) throw std::invalid_argument("TKaCliSiTefClassList.Objects: driver nulo");
  fItens[static_cast<size_t>(Index)] = std::move(obj);
}

}  // namespace lumora
