/*
 * Drives THttpRequestParser and THttpChunkedDecoder with fixed byte strings and checks each
 * outcome. Parse reads a request head from a buffer under small limits and fills a
 * THttpRequestHead. The tests check its result code and, for Done only, the target, keep-alive,
 * body length, chunked flag and head byte count. A head cut at every possible point must stay
 * Incomplete until its blank line arrives and then parse as if whole. The decoder is fed in pieces
 * of one byte, two bytes and the whole input, and each way must give the same body, state and
 * consumed count.
 */
#include "coreservice/http/THttpChunkedDecoder.h"
#include "coreservice/http/THttpRequestParser.h"

#include <gtest/gtest.h>

#include <string>

using quorvan::core::THttpChunkedDecoder;
using quorvan::core::THttpRequestHead;
using quorvan::core::THttpRequestParser;
using Result = THttpRequestParser::Result;

namespace {

// A target limit of 64 and a head limit of 256 bytes, as the rows show: a 71-byte target is too
// long, 128 CRLF pairs (256 bytes) still wait, and 129 pairs (258 bytes) are too large.
constexpr THttpRequestParser::Limits kLimits{64, 256};

// Gives the requested number of CRLF pairs at two bytes each, so blank(128) is exactly the
// 256-byte head limit.
std::string blank(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += "\r\n";
  return text;
}

// Starts scanned at zero and discards it, so only the result and the head are checked.
Result parse(const std::string& text, THttpRequestHead& head) {
  std::size_t scanned = 0;
  return THttpRequestParser::Parse(text, kLimits, head, scanned);
}

// Content-Length rows pin the largest length taken at 2^62; 2^62 + 1 and values past 2^64 are Bad.
// Leading blank lines count toward the head: 200 blank bytes plus a 19-byte request make 219 bytes
// and parse, while 240 plus 19 make 259 and are too large.
TEST(HttpRequestParser, ReadsWhatOurClientsSendAndRefusesTheRest) {
  const std::string pad(70, 'x');
  const struct {
    std::string text;
    Result result;
    const char* target;
    bool keepAlive;
    std::uint64_t length;
    bool chunked;
  } rows[] = {
      {"GET /Client/getservertime HTTP/1.1\r\nHost: a\r\n\r\n", Result::Done, "/Client/getservertime", true, 0, false},
      {"GET /a HTTP/1.1\r\nConnection: close\r\n\r\n", Result::Done, "/a", false, 0, false},
      {"GET /a HTTP/1.1\r\nconnection: Keep-Alive, CLOSE\r\n\r\n", Result::Done, "/a", false, 0, false},
      {"GET /a HTTP/1.0\r\n\r\n", Result::Done, "/a", false, 0, false},
      {"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", Result::Done, "/a", true, 0, false},
      {"GET /a HTTP/1.1\n\n", Result::Done, "/a", true, 0, false},  // bare line feeds
      {"\r\n\r\nGET /a HTTP/1.1\r\n\r\n", Result::Done, "/a", true, 0, false},  // CRLF after a body
      {"POST /p HTTP/1.1\r\nContent-Length: 12\r\n\r\n", Result::Done, "/p", true, 12, false},
      {"POST /p HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", Result::Done, "/p", true, 3, false},
      {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", Result::Done, "/p", true, 0,
       true},
      {"GET /a?x=%20 HTTP/1.1\r\nX-Empty:\r\n\r\n", Result::Done, "/a?x=%20", true, 0, false},
      {"GET /a HTTP/1.1\r\nHost: a\r\n", Result::Incomplete, "", true, 0, false},
      {"GET /a HTT", Result::Incomplete, "", true, 0, false},
      {"", Result::Incomplete, "", true, 0, false},
      {"GARBAGE\r\n\r\n", Result::Bad, "", true, 0, false},
      {"GET  HTTP/1.1\r\n\r\n", Result::Bad, "", true, 0, false},
      {"GET /a b HTTP/1.1\r\n\r\n", Result::Bad, "", true, 0, false},
      {"GE(T /a HTTP/1.1\r\n\r\n", Result::Bad, "", true, 0, false},
      {"GET /a HTTP/1.1\r\nNo colon\r\n\r\n", Result::Bad, "", true, 0, false},
      {"GET /a HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", Result::Bad, "", true, 0, false},
      {"POST /p HTTP/1.1\r\nContent-Length: x\r\n\r\n", Result::Bad, "", true, 0, false},
      {"POST /p HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", Result::Bad, "", true, 0, false},
      {"POST /p HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", Result::Bad, "", true, 0, false},
      // Lengths past 2^64 (which wrapped to 0 and 4) and past the largest one taken (2^62).
      {"POST /p HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", Result::Bad, "", true, 0, false},
      {"POST /p HTTP/1.1\r\nContent-Length: 18446744073709551620\r\n\r\n", Result::Bad, "", true, 0, false},
      {"POST /p HTTP/1.1\r\nContent-Length: 4611686018427387905\r\n\r\n", Result::Bad, "", true, 0, false},
      {"POST /p HTTP/1.1\r\nContent-Length: 4611686018427387904\r\n\r\n", Result::Done, "/p", true,
       std::uint64_t{1} << 62, false},
      {"POST /p HTTP/1.1\r\nContent-Length: +4\r\n\r\n", Result::Bad, "", true, 0, false},
      {"POST /p HTTP/1.1\r\nContent-Length: 4 4\r\n\r\n", Result::Bad, "", true, 0, false},
      {"POST /p HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", Result::Bad, "", true, 0, false},
      {"GET /a HTTP/2.0\r\n\r\n", Result::VersionUnsupported, "", true, 0, false},
      {"GET /a HTTP/1.1x\r\n\r\n", Result::Bad, "", true, 0, false},
      {"GET /" + pad + " HTTP/1.1\r\n\r\n", Result::TargetTooLong, "", true, 0, false},
      {"GET /" + pad, Result::Incomplete, "", true, 0, false},  // over its limit, not yet whole
      {"GET /" + pad + pad + pad + pad, Result::TargetTooLong, "", true, 0, false},
      {"GET /a HTTP/1.1\r\nX: " + std::string(300, 'y') + "\r\n\r\n", Result::HeadTooLarge, "", true, 0, false},
      {"GET /a HTTP/1.1\r\nX: " + std::string(300, 'y'), Result::HeadTooLarge, "", true, 0, false},
      // Empty lines before the request line are bytes of its head.
      {blank(128), Result::Incomplete, "", true, 0, false},
      {blank(129), Result::HeadTooLarge, "", true, 0, false},
      {blank(100) + "GET /a HTTP/1.1\r\n\r\n", Result::Done, "/a", true, 0, false},
      {blank(120) + "GET /a HTTP/1.1\r\n\r\n", Result::HeadTooLarge, "", true, 0, false},
  };
  for (const auto& row : rows) {
    THttpRequestHead head;
    EXPECT_EQ(parse(row.text, head), row.result) << row.text;
    // The head's fields are checked only for Done, so every other result stops here.
    if (row.result != Result::Done) continue;
    EXPECT_EQ(head.target, row.target) << row.text;
    EXPECT_EQ(head.KeepAlive(), row.keepAlive) << row.text;
    EXPECT_EQ(head.contentLength, row.length) << row.text;
    EXPECT_EQ(head.chunked, row.chunked) << row.text;
    // No row has bytes after its head, so headBytes must equal the whole text, leading blank lines
    // included.
    EXPECT_EQ(head.headBytes, row.text.size()) << row.text;
  }
}

TEST(HttpRequestParser, SaysHowLongATargetWasOrWhereItStoppedReading) {
  THttpRequestHead head;
  ASSERT_EQ(parse("GET /" + std::string(99, 'x') + " HTTP/1.1\r\n", head), Result::TargetTooLong);
  // The slash plus 99 x is 100 bytes, over the limit of 64; its end was seen, so targetWhole is
  // true.
  EXPECT_EQ(head.targetBytes, 100u);
  EXPECT_TRUE(head.targetWhole);
  ASSERT_EQ(parse("GET /" + std::string(299, 'x'), head), Result::TargetTooLong);
  EXPECT_EQ(head.targetBytes, 256u);  // where reading stopped
  // With no end seen, targetBytes is not the target's real length, and targetWhole false marks
  // that.
  EXPECT_FALSE(head.targetWhole);
  // CommandWordOf lowercases the second path item and ignores later items and the query; an item
  // holding an encoded line feed, or a path with no second item, gives a question mark.
  EXPECT_EQ(THttpRequestParser::CommandWordOf("/Client/GetServerTime/1?x"), "getservertime");
  EXPECT_EQ(THttpRequestParser::CommandWordOf("/Console/ConSaleGoods"), "consalegoods");
  EXPECT_EQ(THttpRequestParser::CommandWordOf("/Console/a%0Ab/1"), "?");
  EXPECT_EQ(THttpRequestParser::CommandWordOf("/Console"), "?");
}

TEST(HttpRequestParser, AHeadInPiecesIsFoundWhereverItIsCut) {
  const std::string text = "POST /p HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 7\r\n\r\nbody...";
  const std::size_t headEnd = text.find("\r\n\r\n") + 4;
  // A cut before headEnd must first report Incomplete, and the full text is then parsed with the
  // same head and scanned. A later cut already holds the whole head and parses in one call.
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    THttpRequestHead head;
    std::size_t scanned = 0;
    Result result = THttpRequestParser::Parse(std::string_view(text).substr(0, cut), kLimits, head, scanned);
    if (cut < headEnd) {
      ASSERT_EQ(result, Result::Incomplete) << cut;
      result = THttpRequestParser::Parse(text, kLimits, head, scanned);
    }
    ASSERT_EQ(result, Result::Done) << cut;
    // headBytes stops after the blank line, so the seven body bytes that follow are never counted.
    EXPECT_EQ(head.headBytes, headEnd) << cut;
    EXPECT_TRUE(head.expectContinue);
    EXPECT_EQ(head.contentLength, 7u);
  }
}

TEST(HttpChunkedDecoder, DecodesBodiesInAnyPiecesAndRefusesBadFraming) {
  // In the first row, 3, CRLF, abc, CRLF, 0, CRLF and CRLF make 13 bytes, so the GET after them
  // stays unread; a used of 0 is not checked. In the sixth row, abc reaches the callback before
  // the missing CRLF is found.
  const struct {
    std::string encoded;
    THttpChunkedDecoder::State state;
    std::string body;
    std::size_t used;  // bytes that belong to the body's encoding
  } rows[] = {
      {"3\r\nabc\r\n0\r\n\r\nGET", THttpChunkedDecoder::State::Done, "abc", 13},
      {"A;ext=1\r\n0123456789\r\n1\r\nx\r\n0\r\nTrailer: t\r\n\r\n", THttpChunkedDecoder::State::Done, "0123456789x",
       0},
      {"3\nabc\n0\n\n", THttpChunkedDecoder::State::Done, "abc", 0},
      {"3\r\nabc\r\n", THttpChunkedDecoder::State::Running, "abc", 0},
      {"x\r\n", THttpChunkedDecoder::State::Bad, "", 0},
      {"3\r\nabcd\r\n", THttpChunkedDecoder::State::Bad, "abc", 0},
      {"1000000000000000\r\n", THttpChunkedDecoder::State::Bad, "", 0},
  };
  for (const auto& row : rows) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, row.encoded.size()}) {
      THttpChunkedDecoder decoder;
      std::string body;
      std::size_t used = 0;
      // Feeding stops once the state leaves Running.
      for (std::size_t at = 0; at < row.encoded.size() && decoder.state() == THttpChunkedDecoder::State::Running;
           at += piece) {
        const std::string_view part = std::string_view(row.encoded).substr(at, piece);
        // The callback appends each decoded run, which is only part of a chunk when input comes a
        // byte at a time.
        const std::size_t took = decoder.Feed(part, [&body](std::string_view data) { body.append(data); });
        used += took;
        // Feed took less than it was given, so the remaining bytes lie past the body's encoding
        // and no more are fed.
        if (took < part.size()) break;
      }
      EXPECT_EQ(decoder.state(), row.state) << row.encoded << " in pieces of " << piece;
      EXPECT_EQ(body, row.body) << row.encoded << " in pieces of " << piece;
      if (row.used > 0) {
        EXPECT_EQ(used, row.used) << row.encoded << " in pieces of " << piece;
      }
    }
  }
}

}  // namespace
