// The connection server's calls into the data module: a message to route, a
// connection that ended, a connection that is gone. Everything of an
// operation works on the connection that owns the slot (payment/channel.cpp).
#include <exception>

#include "dispatch/dm_sitef.h"

namespace lumora {

void TDmSitef::HandleClientMessage(const std::string& text, TClientChannel& channel) {
  if (!text.empty()) RouteTargeting(text, &channel);
  FOperation.ClearProcessandoMsg();
}

void TDmSitef::ClientChannelEnded(TClientChannel* channel) {
  FSessionList.ForgetConnection(channel);
  FSlot.OwnerLost(channel);
}

void TDmSitef::ClientDisconnected(TClientChannel* channel) {
  ClientChannelEnded(channel);
  // What a crash left pending is settled first, never cancelled blindly;
  // another connection's operation owns the component and its pending list.
  if (FSettleNeeded) return;
  FSlot.WithTefIdle([this] {
    try {
      FPort->CancelPending();
    } catch (const std::exception& e) {
      FHost.WriteServiceLog(e.what());
    }
  });
}

}  // namespace lumora
