/*
 * Tests the WebSocket codec's handshake helpers, the text and close frame encoders, and
 * DecodeBinaryMessage. DecodeBinaryMessage either inflates gzip input or takes the bytes as UTF-8
 * text. Its result comes back as a TBinaryDecode code, with the text and an error message written
 * to the caller's out-parameters. The last tests bound the inflated output in two ways: by a byte
 * limit, and by a grow callback that is offered each piece of output before it is kept.
 */
#include "transport/websocket_codec.h"

#include <gtest/gtest.h>

#include "gzip_helper.h"

namespace lumora {
namespace {

using namespace std::string_literals;

TEST(WebSocketCodec, AcceptValueOfTheRfcSampleKey) {
  EXPECT_EQ(GenerateSecWebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // The empty key still gives a value: SHA-1 of the GUID alone.
  EXPECT_EQ(GenerateSecWebSocketAccept(""), "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w=");
}

TEST(WebSocketCodec, HandshakeReplyIsTheFixedText) {
  EXPECT_EQ(HandshakeReply("abc="),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: abc=\r\n\r\n");
}

// After the 0x81 byte, sizes up to 125 fit in the second byte; 126 to 65535 use 0x7E plus two
// big-endian length bytes (126 gives 00 7E); 65536 and up use 0x7F plus eight bytes.
TEST(WebSocketCodec, EncoderUsesTheShortestLengthForm) {
  struct Case {
    size_t size;
    std::string header;
  } cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7D"},
      {126, "\x81\x7E\x00\x7E"s},
      {65535, "\x81\x7E\xFF\xFF"},
      {65536, "\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00"s},
  };
  for (const auto& c : cases) {
    std::string payload(c.size, 'a');
    std::string frame = EncodeTextFrame(payload);
    // ASSERT stops this case early, so the substr checks below never run on a frame of the wrong
    // size.
    ASSERT_EQ(frame.size(), c.header.size() + c.size) << c.size;
    EXPECT_EQ(frame.substr(0, c.header.size()), c.header) << c.size;
    EXPECT_EQ(frame.substr(c.header.size()), payload) << c.size;
  }
}

TEST(WebSocketCodec, CloseFrames) {
  EXPECT_EQ(CloseReplyFrame(""), std::string("\x88\x00", 2));
  // The status code is written as two big-endian bytes: 1009 is 0x03F1.
  EXPECT_EQ(CloseFrame(1009), "\x88\x02\x03\xF1");
}

TEST(WebSocketCodec, BinaryMessagesAreGunzippedOrReadAsUtf8) {
  std::string text, error;
  const std::string json = "{\"route\":\"/version\",\"x\":\"a\xC3\xA7\xC3\xA3o\"}";
  EXPECT_EQ(DecodeBinaryMessage(test::Gzip(json), text, error), TBinaryDecode::Ok);
  EXPECT_EQ(text, json);
  // Input that is not gzip is accepted unchanged when it is valid UTF-8.
  EXPECT_EQ(DecodeBinaryMessage(json, text, error), TBinaryDecode::Ok);
  EXPECT_EQ(text, json);
  // Two gzip members make one stream.
  EXPECT_EQ(DecodeBinaryMessage(test::Gzip("ab") + test::Gzip("cd"), text, error), TBinaryDecode::Ok);
  EXPECT_EQ(text, "abcd");
}

TEST(WebSocketCodec, DamagedBinaryMessagesAreInvalid) {
  std::string gz = test::Gzip("{\"route\":\"/version\"}");
  std::string text, error;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated", gz.substr(0, gz.size() - 6)},
      {"corrupt", gz.substr(0, 10) + std::string(gz.size() - 10, '\x55')},
      {"trailing garbage", gz + "xx"},
      {"magic only", "\x1F\x8B"},
      {"not UTF-8", "\xC3\x28"},
      {"gzip of not UTF-8", test::Gzip("\xFF\xFE")},
  };
  for (const auto& c : cases) {
    // Setting text to a stale value shows that a refused message clears the output rather than
    // leaving old content behind.
    text = "old";
    EXPECT_EQ(DecodeBinaryMessage(c.bytes, text, error), TBinaryDecode::Invalid) << c.what;
    EXPECT_EQ(text, "") << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(WebSocketCodec, GzipOutputIsBoundedWithoutHoldingIt) {
  std::string text, error;
  const std::string limit_exact(kMaxMessageBytes, 'a');
  // A message of exactly kMaxMessageBytes passes, so the limit is inclusive.
  EXPECT_EQ(DecodeBinaryMessage(test::Gzip(limit_exact), text, error), TBinaryDecode::Ok);
  EXPECT_EQ(text.size(), kMaxMessageBytes);
  text.clear();
  // Frees the large buffer before the bomb case.
  text.shrink_to_fit();
  // A bomb: a small message that inflates past the limit.
  std::string bomb = test::Gzip(std::string(kMaxMessageBytes + 1, 'a'));
  // The compressed form stays small, so the refusal below comes from the inflated size, not the
  // input size.
  EXPECT_LT(bomb.size(), 200000u);
  EXPECT_EQ(DecodeBinaryMessage(bomb, text, error), TBinaryDecode::TooBig);
  EXPECT_EQ(text, "");
  // The limit is the caller's: a small one refuses small messages.
  EXPECT_EQ(DecodeBinaryMessage(test::Gzip(std::string(101, 'a')), text, error, 100), TBinaryDecode::TooBig);
}

// Each piece of output is offered to the caller before it is kept: a refusal
// stops the inflation at the first piece past the caller's budget, with
// nothing kept.
TEST(WebSocketCodec, GzipStopsAtTheFirstPieceTheCallerRefuses) {
  // The input is 16 MiB of one byte, which compresses very well and far exceeds the 100000-byte
  // budget below.
  const std::string bomb = test::Gzip(std::string(16u << 20, 'a'));
  size_t offered = 0;
  int asked_after_refusal = 0;
  bool refused = false;
  // Adds up the bytes offered, refuses once the total passes 100000, and counts any call that
  // comes after a refusal.
  auto grow = [&](size_t n) {
    if (refused) ++asked_after_refusal;
    offered += n;
    refused = offered > 100000;
    return !refused;
  };
  std::string text, error;
  EXPECT_EQ(DecodeBinaryMessage(bomb, text, error, kMaxMessageBytes, grow), TBinaryDecode::OverBudget);
  EXPECT_EQ(text, "");
  EXPECT_EQ(asked_after_refusal, 0);
  // The total offered can pass the budget by at most one piece of kPayloadChunkBytes.
  EXPECT_LT(offered, 100000u + kPayloadChunkBytes + 1);
  // Plain output that fits is offered whole, piece by piece.
  offered = 0;
  // Resets the shared lambda state so the second decode starts with a fresh budget.
  refused = false;
  EXPECT_EQ(DecodeBinaryMessage(test::Gzip(std::string(50000, 'b')), text, error, kMaxMessageBytes, grow),
            TBinaryDecode::Ok);
  // The offered total equals the output size, so each piece is offered once and none is skipped.
  EXPECT_EQ(offered, 50000u);
}

}  // namespace
}  // namespace lumora
