#include "dispatch/operation_slot.h"

#include <cassert>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "dispatch/error_texts.h"
#include "platform/clock.h"

namespace lumora {

bool TOperationSlot::Begin(TClientChannel* owner) {
  {
    TMutexLock lock(FLock);
    while (FIdleWorkRunning) lock.Wait(FIdleWorkDone);
    if (FActive) return false;
    FActive = true;
    TOperationBinding bound;
    bound.channel = owner;
    FOperation.Bind(std::move(bound));
    FOperation.State().SetProcessando(true);
  }
  // The rest of the binding is for the owner's thread alone, which is this
  // one: the journal and the settings are read without the slot's lock.
  if (FBinder) FOperation.Bind(FBinder(owner));
  return true;
}

void TOperationSlot::End(TClientChannel* owner) {
  TMutexLock lock(FLock);
  assert(FActive && FOperation.Channel() == owner && "the slot is released by its owner");
  (void)owner;
  FActive = false;
  FOperation.Unbind();
  FOperation.State().SetProcessando(false);
}

bool TOperationSlot::Running() {
  TMutexLock lock(FLock);
  return FActive;
}

TClientChannel* TOperationSlot::Owner() {
  TMutexLock lock(FLock);
  return FActive ? FOperation.Channel() : nullptr;
}

void TOperationSlot::OwnerLost(TClientChannel* channel) {
  TMutexLock lock(FLock);
  if (FActive && channel && FOperation.Channel() == channel)
    FOperation.State().ConnectionLost(Clock::Get().MonotonicMs());
}

bool TOperationSlot::WithTefIdle(const std::function<void()>& f) {
  {
    TMutexLock lock(FLock);
    if (FActive || FIdleWorkRunning) return false;
    FIdleWorkRunning = true;
  }
  struct TEndIdleWork {
    TOperationSlot* slot;
    ~TEndIdleWork() { slot->EndIdleWork(); }
  } end_idle_work{this};
  f();
  return true;
}

void TOperationSlot::EndIdleWork() {
  {
    TMutexLock lock(FLock);
    FIdleWorkRunning = false;
  }
  FIdleWorkDone.notify_all();
}

void TOperationSlot::WithTefOperation(TClientChannel* owner, const std::function<void()>& f) {
  // Counted in real time: a test clock may stand still.
  constexpr int kSliceMs = 50;
  for (int waited = 0;; waited += kSliceMs) {
    TTefOperationSlot slot(*this, owner);
    if (slot.Claimed()) {
      f();
      return;
    }
    // The owner's own operation cannot end while its thread waits here.
    if (waited >= FBusyWaitMs || FOperation.Channel() == owner) throw std::runtime_error(kErrTefBusy);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  }
}

}  // namespace lumora
