// The frame decoder of a connection after its handshake: any byte stream from
// a client (masked or not, fragments, control frames, gzip binary messages,
// lengths that lie) must end in messages, a refusal or a closed connection.
#include "fuzz_support.h"
#include "transport/websocket_channel.h"
#include "transport/websocket_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  test::TScriptedStream stream;
  fuzz::ScriptChunks(stream, fuzz::AsText(data, size));
  TWebSocketChannel channel(stream, nullptr);
  channel.StartReader();
  std::string message;
  // Each message takes at least one byte; the script's end ends the
  // connection.
  for (size_t reads = 0; reads <= size + 1; ++reads) {
    if (channel.DecodeWebSocketFrame(message, -1) != TClientChannel::TReadResult::Message) break;
    if (message.size() > kMaxMessageBytes) __builtin_trap();
  }
  return 0;
}
