#pragma once
// TOperationSlot: the one TEF operation of the service. Owned by the data
// module beside the operation in progress (TTefOperation), and shared by
// every connection thread: a connection claims it to drive the library (a
// payment, a PIN pad check, a session start's set-up), and the operation's
// prompts and results go to that connection. Guarded by its own lock.
//
// Claiming the slot binds the operation to the claiming connection with
// what the data module gives for it (TBinder: the router's answer to a
// request of another route read on the connection, the journal and the
// registrar of the operation's payments); releasing it unbinds it.
//
// TTefOperationSlot holds the slot for a scope, on the stack of the thread
// that runs the operation.
#include <atomic>
#include <condition_variable>
#include <functional>

#include "payment/tef_operation.h"
#include "platform/mutex.h"
#include "transport/client_channel.h"

namespace lumora {

class TOperationSlot {
 public:
  // What the operation is given for a connection that claims the slot.
  using TBinder = std::function<TOperationBinding(TClientChannel* owner)>;
  TOperationSlot(TTefOperation& operation, TBinder binder)
      : FOperation(operation), FBinder(std::move(binder)) {}
  TOperationSlot(const TOperationSlot&) = delete;
  TOperationSlot& operator=(const TOperationSlot&) = delete;

  // Claims the slot for owner and sets fProcessando; false (and nothing
  // changed) while another operation's handler has not ended, even when a
  // time-out or cancellation has already cleared fProcessando.
  bool Begin(TClientChannel* owner);
  // Gives the slot back; only the owner that claimed it does.
  void End(TClientChannel* owner);
  bool Running();
  // The connection that holds the slot; null while none does.
  TClientChannel* Owner();
  // The owner's connection ended (any thread): its operation learns it.
  void OwnerLost(TClientChannel* channel);
  // Runs f on the TEF component only while no operation runs (true), for
  // work outside any operation such as the clean-up after a disconnect; an
  // operation that begins meanwhile waits for f instead of being refused.
  // False, without running f, while an operation or another such call runs.
  // f must not begin an operation itself.
  bool WithTefIdle(const std::function<void()>& f);
  // Runs f holding the slot for owner (so no other connection drives the
  // library meanwhile). Waits up to the busy wait for an operation of
  // another connection to end (one whose front end has gone unwinds within
  // seconds), then throws kErrTefBusy.
  void WithTefOperation(TClientChannel* owner, const std::function<void()>& f);
  // How long WithTefOperation waits (10 s; tests that find the slot taken
  // shorten it). Any thread.
  void SetBusyWaitMs(int ms) { FBusyWaitMs = ms; }

 private:
  void EndIdleWork();

  TTefOperation& FOperation;
  const TBinder FBinder;
  std::atomic<int> FBusyWaitMs{10000};
  TMutex FLock;
  bool FActive LUMORA_GUARDED_BY(FLock) = false;
  bool FIdleWorkRunning LUMORA_GUARDED_BY(FLock) = false;  // WithTefIdle is running its work
  std::condition_variable FIdleWorkDone;
};

// Holds the slot for a scope: Claimed() is false, and nothing is held, when
// another operation has it.
class TTefOperationSlot {
 public:
  TTefOperationSlot(TOperationSlot& slot, TClientChannel* owner)
      : slot_(slot), owner_(owner), claimed_(slot.Begin(owner)) {}
  ~TTefOperationSlot() {
    if (claimed_) slot_.End(owner_);
  }
  TTefOperationSlot(const TTefOperationSlot&) = delete;
  TTefOperationSlot& operator=(const TTefOperationSlot&) = delete;
  bool Claimed() const { return claimed_; }

 private:
  TOperationSlot& slot_;
  TClientChannel* const owner_;
  const bool claimed_;
};

}  // namespace lumora
