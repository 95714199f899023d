#pragma once
// TOperationState: the state of the TEF operation in progress, owned by the
// data module (TDmSitef::Operation()). Begin resets it for each operation,
// except what stays on purpose: the payer name of the last payment (a later
// cancellation's result carries it) and, for a reprint, the amount and
// instalments of the operation before.
//
// Threads: the flags are atomic, since a cancellation is requested from any
// connection's thread and the end of the owning connection is seen on
// another; the request's values, the last display text and the message kept
// for the next prompt belong to the operation's thread.
#include <atomic>
#include <cstdint>
#include <string>

namespace lumora {

class TOperationState {
 public:
  // What a "/transaction" request asks for.
  struct TRequest {
    int32_t operacao = 0;
    int64_t valorTransacao = 0;  // currency: ten-thousandths
    int32_t qtdParcelas = 0;
    std::string nsuCancelamento;
    // Reprints keep the amount and instalments of the operation before.
    bool hasAmount = true;
    // Payments name the payer; other operations keep the last payer's name.
    bool hasPayerName = false;
    std::string payerName;
  };

  // A new operation: the request's values, the cancellation flags cleared,
  // nothing concluded, fProcessando set.
  void Begin(const TRequest& request) {
    fOperacao = request.operacao;
    if (request.hasAmount) {
      fValorTransacao = request.valorTransacao;
      fQtdParcelas = request.qtdParcelas;
    }
    fNsuCancelamento = request.nsuCancelamento;
    if (request.hasPayerName) fPayerName = request.payerName;
    fConcluido = false;
    fPodeCancelar = false;
    fCancelado = false;
    fProcessando = true;
  }

  // ---- Cancellation ----
  // A cancellation asked by the front end: taken only while the current step
  // accepts one. True when taken.
  bool RequestCancel() {
    if (!fPodeCancelar) return false;
    fCancelado = true;
    return true;
  }
  // The operation counts as cancelled whatever the step: its connection has
  // gone, its prompt was not answered in time, the operator cancelled a prompt.
  void MarkCancelled() { fCancelado = true; }
  // The operator carried on: a pending cancellation is dropped.
  void DropCancel() { fCancelado = false; }
  // The library's interruption poll: true (and the cancellation consumed,
  // the operation no longer processing) when one is pending.
  bool TakeCancel() {
    if (!fCancelado) return false;
    fCancelado = false;
    fProcessando = false;
    return true;
  }
  bool Cancelado() const { return fCancelado; }
  void SetPodeCancelar(bool value) { fPodeCancelar = value; }
  bool PodeCancelar() const { return fPodeCancelar; }

  // ---- Progress ----
  void SetProcessando(bool value) { fProcessando = value; }
  bool Processando() const { return fProcessando; }
  void SetConcluido() { fConcluido = true; }
  bool Concluido() const { return fConcluido; }

  // ---- The request's values and texts (operation's thread) ----
  int32_t Operacao() const { return fOperacao; }
  int64_t ValorTransacao() const { return fValorTransacao; }
  int32_t QtdParcelas() const { return fQtdParcelas; }
  const std::string& NsuCancelamento() const { return fNsuCancelamento; }
  // Once a result has carried it, a cancellation's NSU is not carried again.
  void ClearNsuCancelamento() { fNsuCancelamento.clear(); }
  const std::string& PayerName() const { return fPayerName; }
  // The last text the library asked to show.
  void SetUltimaMsg(const std::string& text) { fUltimaMsg = text; }
  const std::string& UltimaMsg() const { return fUltimaMsg; }

 private:
  std::atomic<bool> fPodeCancelar{false};  // the current step accepts a cancellation
  std::atomic<bool> fCancelado{false};     // a cancellation is pending
  std::atomic<bool> fProcessando{false};   // a TEF operation is running
  std::atomic<bool> fConcluido{false};     // the library concluded a transaction
  int32_t fOperacao = 0;
  int64_t fValorTransacao = 0;
  int32_t fQtdParcelas = 0;
  std::string fNsuCancelamento;
  std::string fPayerName;
  std::string fUltimaMsg;
};

}  // namespace lumora
