#include "transport/websocket_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gzip_helper.h"
#include "platform/clock.h"
#include "platform/strings.h"
#include "scripted_stream.h"
#include "transport/idle_memory.h"
#include "transport/websocket_codec.h"

namespace lumora {
namespace {

using namespace std::string_literals;
using test::ClientFrame;
using test::HeaderOnly;
using R = TClientChannel::TReadResult;

const std::string kMask = "\x37\xFA\x21\x3D";

// The channel's log lines without the mark a line of a connection without
// a session carries (the service log takes it off); marked counts them.
TWebSocketChannel::TLogFn Collect(std::vector<std::string>& log, int* marked = nullptr) {
  return [&log, marked](const std::string& l) {
    std::string line = l;
    if (TakeSessionlessMark(line) && marked) ++*marked;
    log.push_back(line);
  };
}

class WebSocketChannelTest : public ::testing::Test {
 protected:
  WebSocketChannelTest()
      : clock_(EncodeDateTime({2025, 11, 26, 10, 0, 0, 0})), scoped_(&clock_), stream_(&clock_) {}
  // The channel (and its reader, which logs and counts) goes before the
  // fields it writes to.
  ~WebSocketChannelTest() override { channel_.reset(); }

  TWebSocketChannel& Channel() {
    if (!channel_) {
      channel_ = std::make_unique<TWebSocketChannel>(stream_, Collect(log_));
      channel_->SetOnClosed([this](TWebSocketChannel*) { ++closed_calls_; });
    }
    return *channel_;
  }
  // The channel with its reader running (for the frame tests).
  TWebSocketChannel& Reading() {
    Channel().StartReader();
    return *channel_;
  }
  // Reads one message; the result and the text.
  std::pair<R, std::string> Read(int timeout_ms = -1) {
    std::string text = "stale";
    R r = Channel().DecodeWebSocketFrame(text, timeout_ms);
    return {r, text};
  }

  ManualClock clock_;
  ScopedClock scoped_;
  test::TScriptedStream stream_;
  // A budget the channel may draw on: it must outlive the channel, which
  // gives back what its unreleased messages hold when it goes.
  TIncomingBudget budget_{1 << 20};
  std::unique_ptr<TWebSocketChannel> channel_;
  std::vector<std::string> log_;
  int closed_calls_ = 0;
};

// ---- Opening handshake ----

const std::string kRequestLine = "GET /chat HTTP/1.1\r\n";
const std::string kKeyLine = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
const std::string kUpgradeHeaders = "Host: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
const std::string kVersionLine = "Sec-WebSocket-Version: 13\r\n";
const std::string kBrowserRequest = kRequestLine + kUpgradeHeaders + kKeyLine + kVersionLine + "\r\n";

// Header names in any letter case, values trimmed; a request that is no valid
// upgrade gets 400 (426 for another version) and one log line naming why.
TEST_F(WebSocketChannelTest, HandshakeAnswersOnlyAValidUpgradeRequest) {
  struct Case {
    const char* what;
    std::string request;
    int status;           // 101: upgraded
    const char* fault;    // in the log line of a refusal
  } cases[] = {
      {"browser request", kBrowserRequest, 101, ""},
      {"header names in lower case (undici)",
       "GET / HTTP/1.1\r\nhost: localhost\r\nupgrade: websocket\r\nconnection: upgrade\r\n"
       "sec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\nsec-websocket-version: 13\r\n\r\n",
       101, ""},
      {"values with blanks, token lists, bare line feeds",
       "GET / HTTP/1.1\nUPGRADE:WebSocket \t\nConnection: keep-alive, Upgrade\nConnection: x\n"
       "Sec-WebSocket-Key: \t dGhlIHNhbXBsZSBub25jZQ==  \nSec-WebSocket-Version:13\n\n",
       101, ""},
      {"empty lines before the request line", "\r\n\r\n" + kBrowserRequest, 101, ""},
      {"not GET", "POST /chat HTTP/1.1\r\n" + kUpgradeHeaders + kKeyLine + kVersionLine + "\r\n", 400, "não é GET"},
      {"method in lower case", "get /chat HTTP/1.1\r\n" + kUpgradeHeaders + kKeyLine + kVersionLine + "\r\n", 400,
       "não é GET"},
      {"no Upgrade", kRequestLine + "Connection: Upgrade\r\n" + kKeyLine + kVersionLine + "\r\n", 400,
       "sem Upgrade: websocket"},
      {"Upgrade to another protocol", kRequestLine + "Upgrade: h2c\r\nConnection: Upgrade\r\n" + kKeyLine + kVersionLine + "\r\n",
       400, "sem Upgrade: websocket"},
      {"no Connection", kRequestLine + "Upgrade: websocket\r\n" + kKeyLine + kVersionLine + "\r\n", 400,
       "sem Connection: Upgrade"},
      {"Connection without upgrade", kRequestLine + "Upgrade: websocket\r\nConnection: keep-alive\r\n" + kKeyLine + kVersionLine + "\r\n",
       400, "sem Connection: Upgrade"},
      {"no key", kRequestLine + kUpgradeHeaders + kVersionLine + "\r\n", 400, "sem um Sec-WebSocket-Key válido"},
      {"key of 15 bytes", kRequestLine + kUpgradeHeaders + "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAA\r\n" + kVersionLine + "\r\n",
       400, "sem um Sec-WebSocket-Key válido"},
      {"key not Base64", kRequestLine + kUpgradeHeaders + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ!=\r\n" + kVersionLine + "\r\n",
       400, "sem um Sec-WebSocket-Key válido"},
      {"two keys", kRequestLine + kUpgradeHeaders + kKeyLine + kKeyLine + kVersionLine + "\r\n", 400,
       "sem um Sec-WebSocket-Key válido"},
      {"no version", kRequestLine + kUpgradeHeaders + kKeyLine + "\r\n", 400, "sem Sec-WebSocket-Version"},
      {"version 8", kRequestLine + kUpgradeHeaders + kKeyLine + "Sec-WebSocket-Version: 8\r\n\r\n", 426,
       "com Sec-WebSocket-Version diferente de 13"},
      {"blank before a colon", kRequestLine + kUpgradeHeaders + "Sec-WebSocket-Key : dGhlIHNhbXBsZSBub25jZQ==\r\n" + kVersionLine + "\r\n",
       400, "com uma linha de cabeçalho inválida"},
      {"garbage", "garbage\r\n\r\n", 400, ""},
  };
  for (const auto& c : cases) {
    test::TScriptedStream stream;
    std::vector<std::string> log;
    TWebSocketChannel channel(stream, Collect(log));
    stream.Bytes(c.request).HoldOpen();
    const bool upgraded = channel.WebSocketHandshake(Clock::Get().MonotonicMs() + kHandshakeTimeoutMs);
    EXPECT_EQ(upgraded, c.status == 101) << c.what;
    EXPECT_EQ(channel.Connected(), upgraded) << c.what;
    if (c.status == 101) {
      EXPECT_EQ(stream.Written(),
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n")
          << c.what;
      EXPECT_TRUE(log.empty()) << c.what;
      continue;
    }
    EXPECT_EQ(stream.Written(), HandshakeRefusedReply(c.status)) << c.what;
    if (c.status == 426) {
      EXPECT_NE(stream.Written().find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
    }
    ASSERT_EQ(log.size(), 1u) << c.what;
    EXPECT_EQ(log[0].rfind("Conexão recusada (" + std::to_string(c.status) + "): pedido de handshake WebSocket ", 0), 0u)
        << c.what;
    EXPECT_NE(log[0].find(c.fault), std::string::npos) << c.what << ": " << log[0];
  }
}

TEST_F(WebSocketChannelTest, HandshakeArrivingInPiecesKeepsTheFirstFrame) {
  const std::string& request = kBrowserRequest;
  stream_.Bytes(request.substr(0, 10)).Silence(5000).Bytes(request.substr(10, 20)).Bytes(request.substr(30));
  stream_.Bytes(ClientFrame(true, 1, "{}", kMask)).HoldOpen();
  ASSERT_TRUE(Channel().WebSocketHandshake(Clock::Get().MonotonicMs() + kHandshakeTimeoutMs));
  EXPECT_NE(stream_.Written().find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
  Channel().StartReader();
  EXPECT_EQ(Read(), std::make_pair(R::Message, "{}"s));
}

TEST_F(WebSocketChannelTest, HandshakeNotCompleteByTheDeadlineDropsTheConnection) {
  stream_.Bytes(kRequestLine).Silence(31000).Bytes("\r\n");
  EXPECT_FALSE(Channel().WebSocketHandshake(Clock::Get().MonotonicMs() + kHandshakeTimeoutMs));
  EXPECT_FALSE(Channel().Connected());
  EXPECT_EQ(stream_.Written(), "");
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("handshake"), std::string::npos);
}

TEST_F(WebSocketChannelTest, OversizedHandshakeDropsTheConnection) {
  stream_.Bytes("GET / HTTP/1.1\r\nX: " + std::string(kMaxHandshakeBytes + 10, 'a')).HoldOpen();
  EXPECT_FALSE(Channel().WebSocketHandshake(Clock::Get().MonotonicMs() + kHandshakeTimeoutMs));
  EXPECT_FALSE(Channel().Connected());
  EXPECT_EQ(log_.size(), 1u);
}

// A browser always names its page's origin; a native client may name none,
// or one made up from the address it connects to. A named origin must be
// listed; with an empty list only pages served by this machine over https and
// the service's own http origin (port 8443 here) are admitted, and "*" admits
// every origin.
TEST_F(WebSocketChannelTest, HandshakeOriginIsCheckedAgainstTheAllowedList) {
  const std::vector<std::string> allowed = {"https://localhost:8443", "https://127.0.0.1:8443/"};
  struct Case {
    const char* what;
    std::vector<std::string> allowed;
    const char* origin_line;  // empty: no Origin header
    bool admitted;
  } cases[] = {
      {"empty list: own port, localhost", {}, "Origin: http://localhost:8443", true},
      {"empty list: own port, 127.0.0.1", {}, "Origin: http://127.0.0.1:8443", true},
      {"empty list: own port, [::1]", {}, "Origin: http://[::1]:8443", true},
      {"empty list: own port, letter case", {}, "Origin: HTTP://LocalHost:8443", true},
      {"empty list: http on another port", {}, "Origin: http://localhost:8444", false},
      {"empty list: http on a port that begins with the own one", {}, "Origin: http://localhost:84430", false},
      {"empty list: http without a port (80)", {}, "Origin: http://localhost", false},
      {"empty list: own port with a path", {}, "Origin: http://localhost:8443/", false},
      {"empty list: own port on another host", {}, "Origin: http://evil.example:8443", false},
      {"empty list: own port on another loopback address", {}, "Origin: http://127.0.0.2:8443", false},
      {"listed origins: own port is not added", allowed, "Origin: http://localhost:8443", false},
      {"listed origin", allowed, "Origin: https://localhost:8443", true},
      {"listed with a trailing slash in the setting", allowed, "origin: https://127.0.0.1:8443", true},
      {"letter case of a listed origin", allowed, "Origin: HTTPS://LocalHost:8443", true},
      {"no Origin header", allowed, "", true},
      {"another origin", allowed, "Origin: https://evil.example", false},
      {"listed host on another port", allowed, "Origin: https://localhost:9999", false},
      {"the null origin of a sandboxed page", allowed, "Origin: null", false},
      {"control bytes in the origin", allowed, "Origin: https://x\x01y", false},
      {"empty list: a page of another site", {}, "Origin: https://evil.example", false},
      {"empty list: no Origin header", {}, "", true},
      {"empty list: https://localhost", {}, "Origin: https://localhost", true},
      {"empty list: https://localhost on any port", {}, "Origin: https://LOCALHOST:8444", true},
      {"empty list: https://127.0.0.1 on a port", {}, "Origin: https://127.0.0.1:3000", true},
      {"empty list: https://[::1] on a port", {}, "Origin: https://[::1]:8443", true},
      {"empty list: plain http from loopback", {}, "Origin: http://localhost:8444", false},
      {"empty list: a host that begins with localhost", {}, "Origin: https://localhost.evil.example", false},
      {"empty list: a loopback host with a user part", {}, "Origin: https://localhost:1@evil.example", false},
      {"empty list: an empty port", {}, "Origin: https://127.0.0.1:", false},
      {"empty list: another loopback address", {}, "Origin: https://127.0.0.2", false},
      {"empty list: the null origin", {}, "Origin: null", false},
      {"a star admits every origin", {"*"}, "Origin: https://evil.example", true},
      {"a star beside listed origins", {"https://a.example", "*"}, "Origin: null", true},
  };
  for (const auto& c : cases) {
    test::TScriptedStream stream;
    std::vector<std::string> log;
    TWebSocketChannel channel(stream, Collect(log));
    channel.SetAllowedOrigins(c.allowed, 8443);
    std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    if (*c.origin_line) request += std::string(c.origin_line) + "\r\n";
    request += "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    stream.Bytes(request).HoldOpen();
    const bool ok = channel.WebSocketHandshake(Clock::Get().MonotonicMs() + kHandshakeTimeoutMs);
    EXPECT_EQ(ok, c.admitted) << c.what;
    EXPECT_EQ(channel.Connected(), c.admitted) << c.what;
    if (c.admitted) {
      EXPECT_EQ(stream.Written(), HandshakeReply(GenerateSecWebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="))) << c.what;
      EXPECT_TRUE(log.empty()) << c.what;
    } else {
      EXPECT_EQ(stream.Written().rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << c.what;
      ASSERT_EQ(log.size(), 1u) << c.what;
      EXPECT_EQ(log[0].rfind("Conexão recusada (403): origem não permitida: ", 0), 0u) << c.what;
      EXPECT_EQ(log[0].find_first_of("\r\n\x01"), std::string::npos) << c.what;
    }
  }
}

// ---- Frame decoder ----

TEST_F(WebSocketChannelTest, DecodesSingleAndFragmentedMessages) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"unmasked (RFC 6455 5.7)", "\x81\x05Hello", "Hello"},
      {"masked (RFC 6455 5.7)", "\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", "Hello"},
      {"two fragments (RFC 6455 5.7)", "\x01\x03Hel\x80\x02lo", "Hello"},
      {"three fragments, masked",
       ClientFrame(false, 1, "{\"ro", kMask) + ClientFrame(false, 0, "ute\":", kMask) + ClientFrame(true, 0, "1}", kMask),
       "{\"route\":1}"},
      {"new text frame discards a pending fragment", ClientFrame(false, 1, "abc") + ClientFrame(true, 1, "xyz"), "xyz"},
      {"empty message skipped", "\x81\x00"s + "\x81\x02ok", "ok"},
      {"16-bit length", ClientFrame(true, 1, std::string(300, 'b'), kMask), std::string(300, 'b')},
      {"64-bit length", ClientFrame(true, 1, std::string(70000, 'c'), kMask), std::string(70000, 'c')},
      {"reserved bits ignored", "\xF1\x02ok", "ok"},
      {"UTF-8 text", ClientFrame(true, 1, "Transa\xC3\xA7\xC3\xA3o", kMask), "Transa\xC3\xA7\xC3\xA3o"},
      {"binary without gzip magic", ClientFrame(true, 2, "{\"a\":1}"), "{\"a\":1}"},
      {"gzip binary", ClientFrame(true, 2, test::Gzip("{\"route\":\"/version\"}"), kMask), "{\"route\":\"/version\"}"},
  };
  for (const auto& c : cases) {
    test::TScriptedStream stream;
    TWebSocketChannel channel(stream, nullptr);
    stream.Bytes(c.bytes).HoldOpen();
    channel.StartReader();
    std::string text = "stale";
    EXPECT_EQ(channel.DecodeWebSocketFrame(text, -1), R::Message) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(stream.Written(), "") << c.what;
    EXPECT_TRUE(channel.Connected()) << c.what;
  }
}

// Control frames never reach the inbox: a ping is answered with a pong of
// the same payload (also between the fragments of a message, which stays
// whole), a pong is ignored, a close is answered with its own status code;
// a control frame that is fragmented or over 125 bytes ends with 1002.
TEST_F(WebSocketChannelTest, ControlFramesAreAnsweredByTheReader) {
  const std::string request = R"({"route":"/version","type":"service"})";
  const std::string long_payload(kMaxControlPayload, 'q');
  struct Case {
    const char* what;
    std::string bytes;  // then the peer ends the connection
    std::vector<std::string> messages;
    std::string written;
    const char* log;  // the one log line, or ""
  } cases[] = {
      {"ping answered with its payload", ClientFrame(true, 9, "k1", kMask) + ClientFrame(true, 1, "a", kMask), {"a"},
       "\x8A\x02k1", ""},
      {"empty ping", ClientFrame(true, 9, "") + ClientFrame(true, 1, "a"), {"a"}, "\x8A\x00"s, ""},
      {"ping of 125 bytes", ClientFrame(true, 9, long_payload, kMask), {}, "\x8A\x7D" + long_payload, ""},
      {"ping between fragments",
       ClientFrame(false, 1, "{\"route\":", kMask) + ClientFrame(true, 9, "p", kMask) + ClientFrame(true, 0, "1}", kMask),
       {"{\"route\":1}"}, "\x8A\x01p", ""},
      {"pong carrying a request is no message", ClientFrame(true, 10, request, kMask) + ClientFrame(true, 1, "b"), {"b"}, "", ""},
      {"pong between fragments", ClientFrame(false, 1, "ab") + ClientFrame(true, 10, "x") + ClientFrame(true, 0, "c"), {"abc"},
       "", ""},
      {"ping of 126 bytes", ClientFrame(true, 9, std::string(126, 'q'), kMask) + ClientFrame(true, 1, "lost"), {},
       CloseFrame(kCloseProtocolError), "1002"},
      {"fragmented ping", ClientFrame(false, 9, "p") + ClientFrame(true, 0, "q"), {}, CloseFrame(kCloseProtocolError), "1002"},
      {"close of 126 bytes", ClientFrame(true, 8, std::string(126, 'c')), {}, CloseFrame(kCloseProtocolError), "1002"},
      {"close 1000 echoed", ClientFrame(true, 1, "a") + ClientFrame(true, 8, "\x03\xE8", kMask), {"a"}, CloseFrame(1000),
       "Disconectado"},
      {"close 1001 with a reason", ClientFrame(true, 8, "\x03\xE9going away", kMask), {}, CloseFrame(1001), "Disconectado"},
      {"close 4000", ClientFrame(true, 8, "\x0F\xA0"), {}, CloseFrame(4000), "Disconectado"},
      {"close without a code", ClientFrame(true, 8, ""), {}, "\x88\x00"s, "Disconectado"},
      {"close with a code no peer sends", ClientFrame(true, 8, "\x03\xED"), {}, CloseFrame(kCloseProtocolError), "Disconectado"},
      {"close between fragments", ClientFrame(false, 1, "ab") + ClientFrame(true, 8, "\x03\xE8"), {}, CloseFrame(1000),
       "Disconectado"},
  };
  for (const auto& c : cases) {
    test::TScriptedStream stream;
    std::vector<std::string> log;
    TWebSocketChannel channel(stream, Collect(log));
    stream.Bytes(c.bytes);
    channel.StartReader();
    std::vector<std::string> messages;
    std::string text;
    while (channel.DecodeWebSocketFrame(text, -1) == R::Message) messages.push_back(text);
    EXPECT_EQ(messages, c.messages) << c.what;
    EXPECT_EQ(stream.Written(), c.written) << c.what;
    if (*c.log) {
      ASSERT_EQ(log.size(), 1u) << c.what;
      EXPECT_NE(log[0].find(c.log), std::string::npos) << c.what;
    } else {
      EXPECT_TRUE(log.empty()) << c.what;
    }
  }
}

// The connection's thread takes nothing (as while it waits in a library or
// sales API call): the reader answers the ping all the same.
TEST_F(WebSocketChannelTest, PingIsAnsweredWhileNobodyTakesMessages) {
  // A keepalive ping between messages starts no stall clock: the silence
  // after it may last.
  stream_.Bytes(ClientFrame(true, 1, R"({"route":"/transaction"})", kMask)).Bytes(ClientFrame(true, 9, "keepalive", kMask));
  stream_.Silence(kStallTimeoutMs * 2).HoldOpen();
  Reading();
  ASSERT_TRUE(stream_.WaitWritten(11));
  EXPECT_EQ(stream_.Written(), "\x8A\x09keepalive");
  EXPECT_EQ(Read(), std::make_pair(R::Message, R"({"route":"/transaction"})"s));
  EXPECT_TRUE(Channel().Connected());
}

// A thread waiting for a message reads the stream itself (here no reader
// thread runs at all): it answers control frames on the way, and gives the
// buffers back once the client has been silent kIdleTrimMs, once per silence
// however the wait is split. The time limits are generous: the script's
// silences pass without waiting.
TEST_F(WebSocketChannelTest, AThreadWaitingForAMessageReadsTheStreamItself) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> script;  // silence (ms), then bytes
    bool wait_first;                                   // WaitForInput before taking
    std::string message;
    std::string written;
    int idle_releases;
  } cases[] = {
      {"a message", {{0, ClientFrame(true, 1, "a", kMask)}}, false, "a", "", 0},
      {"a ping before it", {{0, ClientFrame(true, 9, "k1", kMask) + ClientFrame(true, 1, "b", kMask)}}, false, "b",
       "\x8A\x02k1", 0},
      {"fragments around a ping",
       {{0, ClientFrame(false, 1, "{\"r\":", kMask)}, {30, ClientFrame(true, 9, "p")}, {0, ClientFrame(true, 0, "1}")}},
       false, "{\"r\":1}", "\x8A\x01p", 0},
      {"after a silence", {{3 * kIdleTrimMs, ClientFrame(true, 1, "c", kMask)}}, false, "c", "", 1},
      {"a silence split by a ping", {{kIdleTrimMs - 50, ClientFrame(true, 9, "")}, {kIdleTrimMs - 50, ClientFrame(true, 1, "d")}},
       false, "d", "\x8A\x00"s, 0},
      {"seen by WaitForInput, then taken", {{2 * kIdleTrimMs, ClientFrame(true, 1, "e", kMask)}}, true, "e", "", 1},
  };
  for (const auto& c : cases) {
    test::TScriptedStream stream;
    TWebSocketChannel channel(stream, nullptr);
    for (const auto& [silence, bytes] : c.script) {
      if (silence) stream.Silence(silence);
      stream.Bytes(bytes);
    }
    stream.HoldOpen();
    std::string text;
    if (c.wait_first) {
      ASSERT_TRUE(channel.WaitForInput(2000)) << c.what;
      EXPECT_EQ(channel.DecodeWebSocketFrame(text, 0), R::Message) << c.what;
    } else {
      EXPECT_EQ(channel.DecodeWebSocketFrame(text, 2000), R::Message) << c.what;
    }
    EXPECT_EQ(text, c.message) << c.what;
    EXPECT_EQ(stream.Written(), c.written) << c.what;
    EXPECT_EQ(stream.IdleReleases(), c.idle_releases) << c.what;
    EXPECT_TRUE(channel.Connected()) << c.what;
  }

  // The silent wait of a connection's thread: a first wait of kIdleTrimMs
  // ends with the buffers given back, the next one gives nothing more back.
  stream_.Silence(3 * kIdleTrimMs).Bytes(ClientFrame(true, 1, "late", kMask)).HoldOpen();
  EXPECT_EQ(Read(kIdleTrimMs), std::make_pair(R::Timeout, ""s));
  EXPECT_EQ(stream_.IdleReleases(), 1);
  EXPECT_EQ(Read(2000), std::make_pair(R::Message, "late"s));
  EXPECT_EQ(stream_.IdleReleases(), 1);
}

// The reader reads while nobody waits and gives the read turn back when it
// must stop (here the inbox is full) with bytes still buffered: a message and
// half of the next. The taker takes the queued messages, then reads the
// buffered ones and the rest from the stream itself, in order, with nothing
// lost or read twice.
TEST_F(WebSocketChannelTest, TheReadTurnChangesHandsWithoutLosingBufferedBytes) {
  const size_t queued = TWebSocketChannel::kInboxMessages;
  std::string burst;
  // Messages of 4 KiB: together beyond the connection's reserve, so the
  // budget below tells how many are queued.
  auto text = [](size_t i) { return std::string(4096, static_cast<char>('0' + i)); };
  const size_t held = 2 * 4096 * queued - TWebSocketChannel::kReserveBytes;
  for (size_t i = 0; i < queued + 1; ++i) burst += ClientFrame(true, 1, text(i), kMask);
  const std::string last = ClientFrame(true, 1, "the last one", kMask);
  stream_.Bytes(burst + last.substr(0, 5)).Gate().Bytes(last.substr(5)).HoldOpen();
  Channel().SetIncomingBudget(&budget_);
  Reading();
  for (int i = 0; i < 4000 && budget_.Used() < held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(budget_.Used(), held) << "the reader filled the inbox";
  // Bounded reads: bytes lost at the hand-over would leave a read waiting at
  // the gate.
  for (size_t i = 0; i < queued + 1; ++i) EXPECT_EQ(Read(2000), std::make_pair(R::Message, text(i))) << i;
  stream_.OpenGate();
  EXPECT_EQ(Read(2000), std::make_pair(R::Message, "the last one"s));
  EXPECT_TRUE(Channel().Connected());
  EXPECT_TRUE(log_.empty());
}

// A read that throws on the waiting thread (here the log line of a message
// that did not convert) gives the read turn back: the next wait reads on.
TEST_F(WebSocketChannelTest, AReadThatThrowsGivesTheTurnBack) {
  test::TScriptedStream stream;
  bool thrown = false;
  TWebSocketChannel channel(stream, [&thrown](const std::string&) {
    if (!thrown) {
      thrown = true;
      throw std::runtime_error("log full");
    }
  });
  // No reader thread: a throw there would end the process.
  stream.Bytes(ClientFrame(true, 1, "\xC3\x28", kMask)).Bytes(ClientFrame(true, 1, "next", kMask)).HoldOpen();
  std::string text;
  EXPECT_THROW(channel.DecodeWebSocketFrame(text, 2000), std::runtime_error);
  EXPECT_EQ(channel.DecodeWebSocketFrame(text, 2000), R::Message);
  EXPECT_EQ(text, "next");
}

// Close wakes a thread that waits for a message, whether it reads the stream
// itself or waits for the reader's read.
TEST_F(WebSocketChannelTest, CloseWakesEveryWaitingThread) {
  for (const bool reader : {false, true}) {
    test::TScriptedStream stream;
    auto channel = std::make_unique<TWebSocketChannel>(stream, nullptr);
    stream.HoldOpen();
    if (reader) {
      channel->StartReader();
      ASSERT_TRUE(stream.WaitBlocked()) << "the reader reads while nobody waits";
    }
    R got = R::Message;
    std::thread taker([&] {
      std::string text;
      got = channel->DecodeWebSocketFrame(text, -1);
    });
    if (!reader) {
      EXPECT_TRUE(stream.WaitBlocked()) << "the taker reads";
    }
    channel->Close();
    taker.join();
    EXPECT_EQ(got, R::Closed) << reader;
    channel.reset();  // joins the reader
  }
}

// A client that sends faster than its messages are taken is read no further
// than kInboxMessages messages ahead; every message holds twice its bytes
// (its text and its parsed copy) until it is released: the connection's
// reserve first, the shared budget beyond it.
TEST_F(WebSocketChannelTest, InboxIsBounded) {
  TIncomingBudget budget(1 << 20);
  constexpr size_t kSize = 4096;
  constexpr size_t kReserve = TWebSocketChannel::kReserveBytes;
  const size_t n = TWebSocketChannel::kInboxMessages + 8;
  for (size_t i = 0; i < n; ++i) stream_.Bytes(ClientFrame(true, 1, std::string(kSize, char('a' + i % 10)), kMask));
  stream_.HoldOpen();
  Channel().SetIncomingBudget(&budget);
  Reading();
  const size_t queued = 2 * kSize * TWebSocketChannel::kInboxMessages - kReserve;
  for (int i = 0; i < 2000 && budget.Used() < queued; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(budget.Used(), queued);
  EXPECT_GT(stream_.Unread(), 0u);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(Read(), std::make_pair(R::Message, std::string(kSize, char('a' + i % 10)))) << i;
  EXPECT_EQ(budget.Used(), 2 * kSize * n - kReserve) << "taken, not yet released";
  Channel().ReleaseMessages();
  EXPECT_EQ(budget.Used(), 0u);
}

TEST_F(WebSocketChannelTest, TwoMessagesArrivingTogetherAreBothRead) {
  stream_.Bytes(ClientFrame(true, 1, "first", kMask) + ClientFrame(true, 1, "second", kMask) + "\x81\x01").Bytes("3");
  Reading();
  EXPECT_EQ(Read(), std::make_pair(R::Message, "first"s));
  EXPECT_EQ(Read(), std::make_pair(R::Message, "second"s));
  EXPECT_EQ(Read(), std::make_pair(R::Message, "3"s));
}

// Messages that come in one read are queued together and the taker is woken
// for them before the reader waits for anything (here: for room in the full
// inbox, then for the client).
TEST_F(WebSocketChannelTest, MessagesReadTogetherReachTheTakerBeforeTheReaderWaits) {
  const size_t n = TWebSocketChannel::kInboxMessages + 8;
  std::string burst;
  for (size_t i = 0; i < n; ++i) burst += ClientFrame(true, 1, "m" + std::to_string(i), kMask);
  stream_.Bytes(burst).HoldOpen();
  Reading();
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(Read(), std::make_pair(R::Message, "m" + std::to_string(i))) << i;
  EXPECT_TRUE(Channel().Connected());
}

// A client silent between messages: the reader gives its buffers back, the
// stream's among them, and reads on when the client speaks again.
TEST_F(WebSocketChannelTest, SilenceBetweenMessagesGivesTheBuffersBack) {
  stream_.Bytes(ClientFrame(true, 1, "first", kMask))
      .Silence(10 * kIdleTrimMs)
      .Bytes(ClientFrame(true, 1, std::string(40000, 's'), kMask))
      .HoldOpen();
  Reading();
  EXPECT_EQ(Read(), std::make_pair(R::Message, "first"s));
  EXPECT_EQ(Read(), std::make_pair(R::Message, std::string(40000, 's')));
  EXPECT_GE(stream_.IdleReleases(), 1);
  EXPECT_TRUE(Channel().Connected());
}

TEST_F(WebSocketChannelTest, PayloadSplitAcrossSlowWritesArrivesWhole) {
  std::string payload(20000, 'p');
  std::string frame = ClientFrame(true, 1, payload, kMask);
  for (size_t i = 0; i < frame.size(); i += 3000) stream_.Bytes(frame.substr(i, 3000)).Silence(29000);
  stream_.HoldOpen();
  Reading();
  EXPECT_EQ(Read(), std::make_pair(R::Message, payload));
  EXPECT_TRUE(Channel().Connected());
  EXPECT_TRUE(log_.empty());
}

// Beyond each connection's reserve, messages of all connections share one
// budget: a message that would pass it ends its own connection with 1009;
// the bytes come back when a read ends.
TEST_F(WebSocketChannelTest, SharedIncomingBudgetRefusesAMessageThatWouldPassIt) {
  constexpr size_t kReserve = TWebSocketChannel::kReserveBytes;
  TIncomingBudget budget(300000);
  test::TScriptedStream small_stream, big_stream;
  std::vector<std::string> log;
  auto logger = Collect(log);
  TWebSocketChannel small(small_stream, logger);
  auto big_channel = std::make_unique<TWebSocketChannel>(big_stream, logger);
  TWebSocketChannel& big = *big_channel;
  for (TWebSocketChannel* c : {&small, &big}) c->SetIncomingBudget(&budget);
  // Another connection holds 200000 bytes of an unfinished message.
  ASSERT_TRUE(budget.Take(200000));

  // 40000 bytes hold 80000 (text and parsed copy) until released, the first
  // kReserve of them the connection's own.
  small_stream.Bytes(ClientFrame(true, 1, std::string(40000, 's'), kMask)).HoldOpen();
  small.StartReader();
  std::string text;
  EXPECT_EQ(small.DecodeWebSocketFrame(text, -1), R::Message);
  EXPECT_EQ(text.size(), 40000u);
  EXPECT_EQ(budget.Used(), 200000 + 80000 - kReserve);
  small.ReleaseMessages();
  EXPECT_EQ(budget.Used(), 200000u);

  // 100000 bytes would hold 200000: more than is left beyond the reserve.
  big_stream.Bytes(ClientFrame(true, 1, std::string(100000, 'b'), kMask)).HoldOpen();
  big.StartReader();
  EXPECT_EQ(big.DecodeWebSocketFrame(text, -1), R::Closed);
  EXPECT_FALSE(big.Connected());
  EXPECT_EQ(big_stream.Written(), CloseFrame(kCloseMessageTooBig));
  EXPECT_TRUE(small.Connected());
  big_channel.reset();  // joins its reader, which gives back what it held
  EXPECT_EQ(budget.Used(), 200000u) << "every read gave its bytes back";
  budget.Give(200000);
  ASSERT_FALSE(log.empty());
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string& l) {
                           return l.rfind("Conexão encerrada (1009): as mensagens recebidas passariam de ", 0) == 0;
                         }),
            log.end());
}

// A header that announces 64 MiB holds nothing of the shared budget: a
// message is counted by the bytes that came, so a client trickling a huge
// announcement keeps no other connection's message out.
TEST_F(WebSocketChannelTest, AnAnnouncedLengthHoldsNothingUntilItsBytesCome) {
  TIncomingBudget budget(200000);
  test::TScriptedStream trickle_stream, other_stream;
  TWebSocketChannel trickle(trickle_stream, nullptr), other(other_stream, nullptr);
  for (TWebSocketChannel* c : {&trickle, &other}) c->SetIncomingBudget(&budget);
  trickle_stream.Bytes(HeaderOnly(true, 1, kMaxMessageBytes) + std::string(1000, 'x')).Gate().HoldOpen();
  trickle.StartReader();
  // The reader has read up to the gate and waits inside the message.
  for (int i = 0; i < 2000 && trickle_stream.Unread() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(trickle_stream.Unread(), 0u);
  EXPECT_EQ(budget.Used(), 0u);
  // Another connection's message beyond its own reserve is served.
  other_stream.Bytes(ClientFrame(true, 1, std::string(60000, 'o'), kMask)).HoldOpen();
  other.StartReader();
  std::string text;
  EXPECT_EQ(other.DecodeWebSocketFrame(text, -1), R::Message);
  EXPECT_EQ(text.size(), 60000u);
  EXPECT_TRUE(trickle.Connected());
  other.ReleaseMessages();
  trickle.Close();
  trickle_stream.OpenGate();
}

// A message that draws on the shared budget must be whole within 10 s plus
// 1 s per MiB from its first byte (close 1009); one within the reserve only
// has the 30 s stall limit between its bytes.
TEST_F(WebSocketChannelTest, AMessageHoldingSharedBudgetHasADeadline) {
  struct Case {
    const char* what;
    size_t size, sent_at_once;
    bool closed;
  } cases[] = {
      {"beyond the reserve, trickled", 200000, 70000, true},
      {"within the reserve, trickled", 30000, 29990, false},
  };
  for (const Case& c : cases) {
    ManualClock clock(EncodeDateTime({2025, 11, 26, 10, 0, 0, 0}));
    ScopedClock scoped(&clock);
    TIncomingBudget budget(1 << 20);
    test::TScriptedStream stream(&clock);
    std::vector<std::string> log;
    TWebSocketChannel channel(stream, [&log](const std::string& l) { log.push_back(l); });
    channel.SetIncomingBudget(&budget);
    const std::string frame = ClientFrame(true, 1, std::string(c.size, 'p'), kMask);
    const size_t head = frame.size() - c.size + c.sent_at_once;
    stream.Bytes(frame.substr(0, head));
    // The rest a byte every 4 s (the first 10 bytes), then at once.
    size_t at = head;
    for (int i = 0; i < 10; ++i, ++at) stream.Silence(4000).Bytes(frame.substr(at, 1));
    stream.Bytes(frame.substr(at)).HoldOpen();
    channel.StartReader();
    std::string text;
    const R r = channel.DecodeWebSocketFrame(text, -1);
    EXPECT_EQ(r, c.closed ? R::Closed : R::Message) << c.what;
    if (c.closed) {
      EXPECT_EQ(stream.Written(), CloseFrame(kCloseMessageTooBig)) << c.what;
      ASSERT_EQ(log.size(), 1u) << c.what;
      EXPECT_NE(log[0].find("devagar demais"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(text.size(), c.size) << c.what;
      EXPECT_TRUE(log.empty()) << c.what;
    }
    channel.ReleaseMessages();
    channel.Close();
  }
}

// Connections without a live session share half the budget between them;
// one with a session may use all of it.
TEST_F(WebSocketChannelTest, ConnectionsWithoutASessionHoldAtMostHalfTheBudget) {
  for (const bool session : {false, true}) {
    TIncomingBudget budget(400000);
    test::TScriptedStream stream;
    TWebSocketChannel channel(stream, nullptr);
    channel.SetIncomingBudget(&budget);
    auto live = std::make_shared<std::atomic<bool>>(true);
    if (session) channel.SetSessionLease(live);
    // 150000 bytes hold 300000, 234464 of them shared: above half the budget.
    stream.Bytes(ClientFrame(true, 1, std::string(150000, 'h'), kMask)).HoldOpen();
    channel.StartReader();
    std::string text;
    EXPECT_EQ(channel.DecodeWebSocketFrame(text, -1), session ? R::Message : R::Closed) << session;
    EXPECT_EQ(budget.SessionlessUsed(), 0u);
    channel.ReleaseMessages();
    channel.Close();
  }
}

// A gzip message inflates against the budget and stops at the first piece
// past it: a bomb is refused with 1009 for the budget, holding nothing after.
TEST_F(WebSocketChannelTest, AGzipBombInflatesNoFurtherThanTheBudget) {
  TIncomingBudget budget(1 << 20);
  test::TScriptedStream stream;
  std::vector<std::string> log;
  TWebSocketChannel channel(stream, [&log](const std::string& l) { log.push_back(l); });
  channel.SetIncomingBudget(&budget);
  stream.Bytes(ClientFrame(true, 2, test::Gzip(std::string(32u << 20, ' ')), kMask)).HoldOpen();
  channel.StartReader();
  std::string text;
  EXPECT_EQ(channel.DecodeWebSocketFrame(text, -1), R::Closed);
  EXPECT_EQ(stream.Written(), CloseFrame(kCloseMessageTooBig));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("max_incoming_mib"), std::string::npos);
  EXPECT_EQ(budget.Used(), 0u);
}

TEST_F(WebSocketChannelTest, StallInsideAMessageDropsTheConnection) {
  struct Case {
    const char* what;
    std::string before_stall;
  } cases[] = {
      {"inside the header", "\x81"},
      {"inside the extended length", "\x81\xFE\x01"},
      {"inside the mask", "\x81\x85\x37\xfa"},
      {"inside the payload", "\x81\x05Hel"},
      {"between fragments", "\x01\x03Hel"},
  };
  for (const auto& c : cases) {
    test::TScriptedStream stream;
    std::vector<std::string> log;
    TWebSocketChannel channel(stream, Collect(log));
    stream.Bytes(c.before_stall).Silence(kStallTimeoutMs + 1).Bytes("lo");
    channel.StartReader();
    std::string text = "stale";
    EXPECT_EQ(channel.DecodeWebSocketFrame(text, -1), R::Closed) << c.what;
    EXPECT_EQ(text, "") << c.what;
    EXPECT_FALSE(channel.Connected()) << c.what;
    ASSERT_EQ(log.size(), 1u) << c.what;
    EXPECT_NE(log[0].find("30 segundos"), std::string::npos) << c.what;
  }
}

TEST_F(WebSocketChannelTest, CloseFrameIsAnsweredAndEndsTheConnection) {
  stream_.Bytes(ClientFrame(true, 8, "\x03\xE8", kMask)).HoldOpen();
  Reading();
  EXPECT_EQ(Read(), std::make_pair(R::Closed, ""s));
  EXPECT_EQ(stream_.Written(), CloseFrame(1000));
  EXPECT_FALSE(Channel().Connected());
  EXPECT_TRUE(stream_.Closed());
  EXPECT_EQ(log_, std::vector<std::string>{"Disconectado"});
  EXPECT_EQ(closed_calls_, 1);
  EXPECT_EQ(Read(), std::make_pair(R::Closed, ""s));
}

// The lines of a connection that holds no live session come marked, so the
// service log can limit them; those of one that holds a session do not.
TEST(WebSocketChannelLogTest, LinesOfAConnectionWithoutASessionAreMarked) {
  for (const bool with_session : {false, true}) {
    test::TScriptedStream stream;
    std::vector<std::string> log;
    int marked = 0;
    {
      TWebSocketChannel channel(stream, Collect(log, &marked));
      if (with_session) channel.SetSessionLease(std::make_shared<const std::atomic<bool>>(true));
      stream.Bytes(ClientFrame(true, 8, "\x03\xE8", kMask));
      std::string text;
      channel.DecodeWebSocketFrame(text, -1);
    }
    EXPECT_EQ(log, std::vector<std::string>{"Disconectado"}) << with_session;
    EXPECT_EQ(marked, with_session ? 0 : 1);
  }
}

TEST_F(WebSocketChannelTest, OversizedMessagesAreRefusedWithoutReadingThem) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"2^40 in one frame", HeaderOnly(true, 1, uint64_t(1) << 40)},
      {"2^63 in one frame", HeaderOnly(true, 1, uint64_t(1) << 63)},
      {"limit + 1 in one frame", HeaderOnly(true, 1, kMaxMessageBytes + 1)},
      {"limit passed by reassembly", ClientFrame(false, 1, std::string(1000, 'a')) + HeaderOnly(true, 0, kMaxMessageBytes - 999)},
      {"gzip bomb", ClientFrame(true, 2, test::Gzip(std::string(kMaxMessageBytes + 1, ' ')))},
  };
  for (const auto& c : cases) {
    test::TScriptedStream stream;
    std::vector<std::string> log;
    TWebSocketChannel channel(stream, Collect(log));
    stream.Bytes(c.bytes).Bytes(std::string(4096, 'z')).HoldOpen();
    channel.StartReader();
    std::string text = "stale";
    EXPECT_EQ(channel.DecodeWebSocketFrame(text, -1), R::Closed) << c.what;
    EXPECT_EQ(text, "") << c.what;
    EXPECT_EQ(stream.Written(), "\x88\x02\x03\xF1") << c.what;  // close 1009
    EXPECT_FALSE(channel.Connected()) << c.what;
    ASSERT_EQ(log.size(), 1u) << c.what;
    EXPECT_NE(log[0].find("1009"), std::string::npos) << c.what;
    EXPECT_GT(stream.Unread(), 0u) << c.what;  // the announced payload was never read
  }
}

TEST_F(WebSocketChannelTest, UnconvertibleMessagesAreEmptyAndLogged) {
  stream_.Bytes(ClientFrame(true, 1, "\xC3\x28", kMask))
      .Bytes(ClientFrame(true, 2, test::Gzip("{}").substr(0, 12), kMask))
      .Bytes(ClientFrame(true, 1, "next", kMask))
      .HoldOpen();
  Reading();
  // Nothing reads an empty message: only the log tells of the two.
  EXPECT_EQ(Read(), std::make_pair(R::Message, "next"s));
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0].rfind("Erro na conversão: ", 0), 0u);
  EXPECT_EQ(log_[1].rfind("Erro na conversão: ", 0), 0u);
}

TEST_F(WebSocketChannelTest, TimeOutBeforeAMessageKeepsTheConnection) {
  stream_.HoldOpen();
  Reading();
  EXPECT_EQ(Read(20), std::make_pair(R::Timeout, ""s));
  EXPECT_TRUE(Channel().Connected());
}

TEST_F(WebSocketChannelTest, PeerClosingEndsTheRead) {
  stream_.Bytes("\x81\x05Hel");  // then the peer closes
  Reading();
  EXPECT_EQ(Read(), std::make_pair(R::Closed, ""s));
  EXPECT_FALSE(Channel().Connected());
  EXPECT_EQ(closed_calls_, 1);
  EXPECT_TRUE(log_.empty());
}

TEST_F(WebSocketChannelTest, WaitForInputSeesAWholeMessage) {
  stream_.Bytes("\x81").Silence(500).Bytes("\x02ok").HoldOpen();
  Reading();
  EXPECT_TRUE(Channel().WaitForInput(20000));
  EXPECT_TRUE(Channel().WaitForInput(0));  // still queued
  EXPECT_EQ(Read(), std::make_pair(R::Message, "ok"s));
  EXPECT_FALSE(Channel().WaitForInput(20));
  Channel().Close();
  EXPECT_FALSE(Channel().WaitForInput(100));
}

// ---- Frame encoder ----

TEST_F(WebSocketChannelTest, SendWritesOneTextFrame) {
  stream_.HoldOpen();
  Channel().SendClientMessage("{\"type\":\"error\"}");
  EXPECT_EQ(stream_.Written(), EncodeTextFrame("{\"type\":\"error\"}"));
}

TEST_F(WebSocketChannelTest, SendAfterTheEndSendsNothingAndAFailedWriteThrows) {
  stream_.HoldOpen();
  stream_.FailWrites();
  EXPECT_THROW(Channel().SendClientMessage("x"), EClientChannelError);
  EXPECT_FALSE(Channel().Connected());
  EXPECT_EQ(closed_calls_, 1);
  EXPECT_NO_THROW(Channel().SendClientMessage("y"));
  EXPECT_EQ(stream_.Written(), "");
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

// Arbitrary bytes from a peer end in messages, a refusal or a closed
// connection: never in a crash, an exception or a read that does not end.
TEST(WebSocketChannelRobustness, ArbitraryBytesNeverBreakTheDecoder) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const std::string pieces[] = {"\x81\x05Hello", "\x01\x03Hel", "\x80\x02lo", "\x89\x01x", "\x8A\x01y", "\x88\x00",
                                "\x82\x02\x1F\x8B", "\x81\xFE\xFF", "\x81\xFF\x7F", "\x81\x85\x37\xfa\x21\x3d"};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    int parts = 1 + next() % 6;
    for (int p = 0; p < parts; ++p) {
      if (next() % 2) {
        bytes += pieces[next() % (sizeof pieces / sizeof pieces[0])];
      } else {
        int n = next() % 40;
        for (int i = 0; i < n; ++i) bytes += static_cast<char>(next() & 0xFF);
      }
    }
    test::TScriptedStream stream;
    TWebSocketChannel channel(stream, nullptr);
    stream.Bytes(bytes);
    channel.StartReader();
    std::string text;
    int reads = 0;
    while (channel.DecodeWebSocketFrame(text, -1) == TClientChannel::TReadResult::Message) {
      ASSERT_LT(++reads, 1000) << round;
      ASSERT_LE(text.size(), bytes.size() * 1032 + 16) << round;  // at most gzip's ratio
    }
    EXPECT_FALSE(channel.Connected()) << round;
  }
}

}  // namespace
}  // namespace lumora
