// The client channel of the data module: sending a request's reply, the one
// TEF operation slot and the connection server's calls. Everything of an
// operation works on the connection that owns the slot (payment/channel.cpp).
#include <cassert>
#include <exception>
#include <functional>
#include <mutex>

#include "dispatch/dm_sitef.h"
#include "platform/clock.h"

namespace lumora {

void TDmSitef::SendClientMessage(TClientChannel* pIdContext, const std::string& pMsg) {
  if (pIdContext) pIdContext->SendClientMessage(pMsg);
}

bool TDmSitef::BeginTefOperation(TClientChannel* owner) {
  {
    TMutexLock lock(FOperationLock);
    while (FIdleWorkRunning) lock.Wait(FIdleWorkDone);
    if (FOperationActive) return false;
    FOperationActive = true;
    FOperation.Bind(TOperationBinding{owner});
    FOperation.State().SetProcessando(true);
  }
  // The rest of the binding is for the owner's thread alone, which is this
  // one; the journal and the settings are read without the slot's lock.
  TOperationBinding binding;
  binding.channel = owner;
  binding.route_elsewhere = [this](const std::string& text, TClientChannel* channel) { RouteTargeting(text, channel); };
  binding.journal = &Journal();
  binding.registrar = Registrar();
  FOperation.Bind(std::move(binding));
  return true;
}

void TDmSitef::EndTefOperation(TClientChannel* owner) {
  TMutexLock lock(FOperationLock);
  assert(FOperationActive && FOperation.Channel() == owner && "the slot is released by its owner");
  (void)owner;
  FOperationActive = false;
  FOperation.Unbind();
  FOperation.State().SetProcessando(false);
}

bool TDmSitef::WithTefIdle(const std::function<void()>& f) {
  {
    TMutexLock lock(FOperationLock);
    if (FOperationActive || FIdleWorkRunning) return false;
    FIdleWorkRunning = true;
  }
  struct TEndIdleWork {
    TDmSitef* dm;
    ~TEndIdleWork() { dm->EndIdleWork(); }
  } end_idle_work{this};
  f();
  return true;
}

void TDmSitef::EndIdleWork() {
  {
    TMutexLock lock(FOperationLock);
    FIdleWorkRunning = false;
  }
  FIdleWorkDone.notify_all();
}

bool TDmSitef::TefOperationRunning() {
  TMutexLock lock(FOperationLock);
  return FOperationActive;
}

TClientChannel* TDmSitef::SlotOwner() {
  TMutexLock lock(FOperationLock);
  return FOperationActive ? FOperation.Channel() : nullptr;
}

void TDmSitef::HandleClientMessage(const std::string& text, TClientChannel& channel) {
  if (!text.empty()) RouteTargeting(text, &channel);
  FOperation.ClearProcessandoMsg();
}

void TDmSitef::ClientChannelEnded(TClientChannel* channel) {
  FSessionList.ForgetConnection(channel);
  TMutexLock lock(FOperationLock);
  if (FOperationActive && channel && FOperation.Channel() == channel)
    FOperation.State().ConnectionLost(Clock::Get().MonotonicMs());
}

void TDmSitef::ClientDisconnected(TClientChannel* channel) {
  ClientChannelEnded(channel);
  CancelPendingAfterDisconnect(channel);
}

void TDmSitef::CancelPendingAfterDisconnect(TClientChannel* /*channel*/) {
  // What a crash left pending is settled first, never cancelled blindly.
  if (FSettleNeeded) return;
  WithTefIdle([this] {
    try {
      Port().CancelPending();
    } catch (const std::exception& e) {
      GravaLog(e.what());
    }
  });
}

}  // namespace lumora
