/*
 * Keeps the channel each thread serves in a thread-local pointer; the scoped setter installs one
 * and restores the previous one, so scopes nest.
 */
#include "transport/client_channel.h"

namespace lumora {

namespace {
thread_local TClientChannel* current_channel = nullptr;
}

TClientChannel* CurrentClientChannel() { return current_channel; }

TScopedClientChannel::TScopedClientChannel(TClientChannel* channel) : previous_(current_channel) {
  current_channel = channel;
}

TScopedClientChannel::~TScopedClientChannel() { current_channel = previous_; }

}  // namespace lumora
