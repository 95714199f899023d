#pragma once
// TClientRequest: one client message as the router hands it to a route
// handler: the parsed object, the connection it came from (its replies go
// there) and, for routes that need one, the session it named, held so that
// it stays valid while the handler runs even when another connection
// finishes it meanwhile. Built by the router on the connection's thread for
// one handler call; the handler keeps no part of it past its return.
#include <memory>

#include "dispatch/session.h"
#include "transport/client_channel.h"
#include "wire/json_message.h"

namespace lumora {

struct TClientRequest {
  TJson json;
  TClientChannel* channel = nullptr;  // null: the replies go nowhere
  std::shared_ptr<TSession> session;  // null for routes without a session

  TSession* Session() const { return session.get(); }
};

}  // namespace lumora
