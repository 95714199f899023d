// The opening handshake: any upgrade request (or garbage) is answered once,
// or the connection is closed; the key line reader and the accept value take
// any text.
#include "fuzz_support.h"
#include "platform/clock.h"
#include "transport/websocket_channel.h"
#include "transport/websocket_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  const std::string input = fuzz::AsText(data, size);

  for (const std::string& line : fuzz::SplitInput(input, '\n', 64)) {
    std::string key;
    if (HandshakeKeyLine(line, key) && GenerateSecWebSocketAccept(key).size() != 28) __builtin_trap();
  }

  test::TScriptedStream stream;
  fuzz::ScriptChunks(stream, input);
  TWebSocketChannel channel(stream, nullptr);
  const bool upgraded = channel.WebSocketHandshake(Clock::Get().MonotonicMs() + 1000);
  // An answered handshake wrote exactly one reply; a refused one nothing and
  // left the connection closed.
  if (upgraded != (stream.Written().rfind("HTTP/1.1 101", 0) == 0)) __builtin_trap();
  if (!upgraded && channel.Connected()) __builtin_trap();
  // What followed the request is read as frames.
  std::string message;
  for (size_t reads = 0; upgraded && reads <= size; ++reads)
    if (channel.DecodeWebSocketFrame(message, 0) != TClientChannel::TReadResult::Message) break;
  return 0;
}
