#pragma once
// TByteStream: the thin OS interface under the WebSocket codec: a connected
// byte stream with bounded waits. The server gives the codec a TLS socket;
// tests give it scripted streams, so every rule of the codec runs without
// sockets. Read and Write may run on different threads; Close on any thread.
#include <cstddef>
#include <cstdint>

namespace lumora {

class TByteStream {
 public:
  static constexpr ptrdiff_t kClosed = -1;

  virtual ~TByteStream() = default;
  // Waits up to timeout_ms (< 0: without limit) for bytes and reads up to len
  // of them. Returns the count read (> 0), 0 on time-out, kClosed when the
  // connection has ended.
  virtual ptrdiff_t Read(void* buf, size_t len, int timeout_ms) = 0;
  // Writes every byte, waiting up to timeout_ms for room; false when the
  // connection has ended or the time ran out.
  virtual bool Write(const void* buf, size_t len, int timeout_ms) = 0;
  // Ends the connection and wakes any thread waiting in Read or Write.
  virtual void Close() = 0;
  virtual bool Closed() const = 0;
  // Called by the reader when the peer has been silent a while: gives back
  // whatever the stream keeps for reading and writing (it is made again when
  // bytes come). Only between reads; any thread may be writing.
  virtual void ReleaseIdleBuffers() {}
};

}  // namespace lumora
