#pragma once
// TOperationState: the state of the TEF operation in progress, owned by the
// operation (TTefOperation::State()): the cancellation window, a pending
// cancellation and why the operation failed, its connection rule, its
// progress. Begin resets it for each "/transaction"; the request itself is
// the operation's (TTefOperation::Request).
//
// Threads: the flags are atomic, since a cancellation is requested from any
// connection's thread and the end of the owning connection is seen on
// another; the last display text belongs to the operation's thread.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/mutex.h"

namespace lumora {

// The categories of TOperationState::TReason (docs/protocol.md, "Why an
// operation failed").
constexpr const char* kReasonDeclined = "declined";
constexpr const char* kReasonCommunication = "communication";
constexpr const char* kReasonLibrary = "library";
constexpr const char* kReasonOperator = "canceled_by_operator";
constexpr const char* kReasonFrontEnd = "canceled_by_front_end";
constexpr const char* kReasonTimeout = "timeout";
constexpr const char* kReasonSalesApi = "sales_api";
constexpr const char* kReasonConfirmation = "confirmation";
constexpr const char* kReasonJournal = "journal";
constexpr const char* kReasonServiceRestart = "service_restart";

class TOperationState {
 public:
  // Why an operation ended without an approval (the "reason" of its result).
  struct TReason {
    std::string category;         // declined, communication, library, canceled_by_operator, ...
    std::optional<int64_t> code;  // the library's result or the sales API's HTTP status
    std::string text;             // the library's or the partner's own text
  };

  // A new operation: the cancellation flags cleared, nothing concluded,
  // fProcessando set. outlives_connection: the front end can ask for the
  // outcome later (the request has an id), so the end of its connection
  // does not cancel the operation, which may then wait orphan_timeout_ms for
  // a front end before its approval.
  void Begin(bool outlives_connection, int64_t orphan_timeout_ms) {
    fOutlivesConnection = outlives_connection;
    fOrphanTimeoutMs = orphan_timeout_ms;
    fOrphanSinceMs = -1;
    fConcluido = false;
    fProcessando = true;
    TMutexLock lock(FCancelLock);
    fPodeCancelar = false;
    fCancelado = false;
    FReason.reset();
    FLibraryText.clear();
  }

  // ---- Cancellation ----
  // A cancellation asked by the front end: taken only while the current step
  // accepts one. True when taken. Any thread.
  bool RequestCancel() {
    TMutexLock lock(FCancelLock);
    if (!fPodeCancelar) return false;
    fCancelado = true;
    SetReasonLocked({"canceled_by_front_end", std::nullopt, ""});
    return true;
  }
  // The library has approved: from here on a cancellation can no longer take
  // effect and RequestCancel refuses it. True when cancelling was allowed
  // until now (the front end must be told). A cancellation taken before this
  // call stays pending (Cancelado), so none is taken and then lost.
  bool CloseCancelWindow() {
    TMutexLock lock(FCancelLock);
    const bool was_open = fPodeCancelar;
    fPodeCancelar = false;
    return was_open;
  }
  // The operation counts as cancelled whatever the step: its connection has
  // gone, its prompt was not answered in time, the operator cancelled a
  // prompt, the library failed. category, when given, is the reason.
  void MarkCancelled(const char* category = nullptr) {
    TMutexLock lock(FCancelLock);
    fCancelado = true;
    if (category) SetReasonLocked({category, std::nullopt, ""});
  }
  // The operator carried on: a pending cancellation and its reason are dropped.
  void DropCancel() {
    TMutexLock lock(FCancelLock);
    fCancelado = false;
    FReason.reset();
  }
  // The library's interruption poll: true (and the cancellation consumed,
  // the operation no longer processing) when one is pending.
  bool TakeCancel() {
    if (!fCancelado) return false;
    fCancelado = false;
    fProcessando = false;
    return true;
  }
  bool Cancelado() const { return fCancelado; }
  void SetPodeCancelar(bool value) {
    TMutexLock lock(FCancelLock);
    fPodeCancelar = value;
  }
  bool PodeCancelar() const { return fPodeCancelar; }

  // ---- Why it failed ----
  // The first reason recorded stands: what follows is its consequence (a
  // front end's cancellation makes the library end with its own code).
  void SetReason(const TReason& reason) {
    TMutexLock lock(FCancelLock);
    SetReasonLocked(reason);
  }
  // The library's own end of an operation that already has a reason (a
  // front end's cancellation, a time-out): its code and text complete that
  // reason; without one, reason becomes it.
  void SetLibraryEnd(const TReason& reason) {
    TMutexLock lock(FCancelLock);
    if (!FReason) {
      FReason = reason;
    } else if (!FReason->code) {
      FReason->code = reason.code;
      if (FReason->text.empty()) FReason->text = reason.text;
    }
  }
  std::optional<TReason> Reason() {
    TMutexLock lock(FCancelLock);
    return FReason;
  }
  // The last text the library showed the operator or the customer, for the
  // reason of a failure that follows it ("Transacao negada: ...").
  void SetLibraryText(const std::string& text) {
    TMutexLock lock(FCancelLock);
    FLibraryText = text;
  }
  std::string LibraryText() {
    TMutexLock lock(FCancelLock);
    return FLibraryText;
  }

  // ---- The operation's connection ----
  // Whether the operation goes on when its connection ends (see Begin).
  bool OutlivesConnection() const { return fOutlivesConnection; }
  // The end of the operation's connection (any thread): an operation that
  // outlives it keeps running and counts the time it has been without a
  // front end from the first call; any other is cancelled by the front end.
  void ConnectionLost(int64_t now_ms) {
    if (!fOutlivesConnection) {
      MarkCancelled(kReasonFrontEnd);
      return;
    }
    int64_t none = -1;
    fOrphanSinceMs.compare_exchange_strong(none, now_ms);
  }
  // True once an operation that outlives its connection has been without
  // one for its orphan time-out.
  bool OrphanExpired(int64_t now_ms) const {
    const int64_t since = fOrphanSinceMs;
    return since >= 0 && now_ms - since >= fOrphanTimeoutMs;
  }

  // ---- Progress ----
  void SetProcessando(bool value) { fProcessando = value; }
  bool Processando() const { return fProcessando; }
  void SetConcluido() { fConcluido = true; }
  bool Concluido() const { return fConcluido; }

  // ---- Texts (operation's thread) ----
  // The last text the library asked to show.
  void SetUltimaMsg(const std::string& text) { fUltimaMsg = text; }
  const std::string& UltimaMsg() const { return fUltimaMsg; }

 private:
  void SetReasonLocked(const TReason& reason) LUMORA_REQUIRES(FCancelLock) {
    if (!FReason) FReason = reason;
  }

  TMutex FCancelLock;  // the cancellation window, the reason and the library's last text
  std::atomic<bool> fPodeCancelar{false};  // the current step accepts a cancellation
  std::atomic<bool> fCancelado{false};     // a cancellation is pending
  // Kept: the documented name of the busy flag; nothing in the service reads it now.
  std::atomic<bool> fProcessando{false};   // a TEF operation is running
  std::atomic<bool> fConcluido{false};     // the library concluded a transaction
  std::atomic<bool> fOutlivesConnection{false};
  std::atomic<int64_t> fOrphanTimeoutMs{120000};
  std::atomic<int64_t> fOrphanSinceMs{-1};  // monotonic ms the connection was found gone; -1 while it lives
  std::string fUltimaMsg;
  std::optional<TReason> FReason LUMORA_GUARDED_BY(FCancelLock);
  std::string FLibraryText LUMORA_GUARDED_BY(FCancelLock);
};

}  // namespace lumora
