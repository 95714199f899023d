/*
 * The accept time is stamped first; channel_ is built over stream_, which works because stream_ is
 * declared before it.
 */
#include "transport/client_connection.h"

#include "platform/clock.h"

namespace lumora {

TClientConnection::TClientConnection(int fd, SSL_CTX* ctx, TWebSocketChannel::TLogFn log)
    : AcceptedAtMs(Clock::Get().MonotonicMs()), stream_(fd, ctx), channel_(stream_, std::move(log)) {}

}  // namespace lumora
