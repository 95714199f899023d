// The opening handshake: any upgrade request (or garbage) is answered once,
// with 101 or a refusal; the request check and the accept value take any
// text.
#include "fuzz_support.h"
#include "platform/clock.h"
#include "transport/websocket_channel.h"
#include "transport/websocket_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumora;
  const std::string input = fuzz::AsText(data, size);

  const THandshakeRequest request = CheckHandshakeRequest(fuzz::SplitInput(input, '\n', 64));
  if (request.fault.empty() != (request.status == 0)) __builtin_trap();
  if (request.fault.empty() && GenerateSecWebSocketAccept(request.key).size() != 28) __builtin_trap();

  test::TScriptedStream stream;
  fuzz::ScriptChunks(stream, input);
  TWebSocketChannel channel(stream, nullptr);
  const bool upgraded = channel.WebSocketHandshake(Clock::Get().MonotonicMs() + 1000);
  // An upgraded connection got the 101 reply; a refused one a refusal or
  // nothing, and is closed.
  if (upgraded != (stream.Written().rfind("HTTP/1.1 101", 0) == 0)) __builtin_trap();
  if (!upgraded && channel.Connected()) __builtin_trap();
  // What followed the request is read as frames.
  if (upgraded) channel.StartReader();
  std::string message;
  for (size_t reads = 0; upgraded && reads <= size; ++reads)
    if (channel.DecodeWebSocketFrame(message, -1) != TClientChannel::TReadResult::Message) break;
  return 0;
}
