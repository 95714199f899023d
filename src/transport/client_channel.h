#pragma once
// TClientChannel: one front-end connection as the data module sees it: read
// the next whole message, send one message, wait for input. The connection
// server implements it for every WebSocket connection; tests use fakes.
//
// The connection server hands each message to the data module with the
// channel it came from; the data module replies on that channel and runs a
// TEF operation's prompts on the channel of the connection that started it.
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace lumora {

// A message could not be written: the connection has gone.
class EClientChannelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TClientChannel {
 public:
  enum class TReadResult {
    Message,  // a whole message was read (its text may be empty)
    Timeout,  // no message began within the time-out
    Closed,   // the connection has ended
  };

  virtual ~TClientChannel() = default;

  // Reads the next whole message. timeout_ms bounds the wait for its first
  // byte (< 0: wait until a message comes or the connection ends).
  virtual TReadResult DecodeWebSocketFrame(std::string& DecodedMessage, int timeout_ms) = 0;
  // The caller is done with every message it has read (and whatever it
  // parsed from them): their share of the incoming budget comes back. The
  // reading thread, once its handler has returned.
  virtual void ReleaseMessages() {}
  // Sends one text message. Nothing is sent once the connection has ended;
  // a write that fails ends the connection and throws EClientChannelError.
  virtual void SendClientMessage(const std::string& pMsg) = 0;
  // Waits up to timeout_ms for the first byte of a message; true when one is
  // there. False on time-out and on an ended connection.
  virtual bool WaitForInput(int timeout_ms) = 0;
  virtual bool Connected() const = 0;
  // Ends the connection; wakes a thread waiting on it. Any thread.
  virtual void Close() = 0;
  // The connection has shown a session (started it, or named it in a request
  // that passed the session check): while *live is true the connection server
  // never closes it to make room for another. The session list clears the
  // flag when the session ends. Any thread.
  virtual void SetSessionLease(std::shared_ptr<const std::atomic<bool>> live) { (void)live; }
};

}  // namespace lumora
