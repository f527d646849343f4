#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::core {

// The head of one HTTP/1.x request as read off a connection: the request line and the few
// headers the server acts on. Views point into the bytes handed to THttpRequestParser::Parse.
struct THttpRequestHead {
  std::string_view method;
  std::string_view target;  // raw, as on the request line (a part of it when the line is too long)
  int minorVersion = 1;      // HTTP/1.0 or HTTP/1.1
  bool closeAsked = false;      // Connection: close
  bool keepAliveAsked = false;  // Connection: keep-alive (HTTP/1.0)
  bool chunked = false;         // Transfer-Encoding: chunked
  bool framingDoubtful = false; // chunked beside a Content-Length, or in HTTP/1.0: the connection ends after it
  bool hasLength = false;
  std::uint64_t contentLength = 0;
  bool expectContinue = false;  // Expect: 100-continue
  // Bytes of the head, through its blank line (and any empty lines before the request line).
  std::size_t headBytes = 0;
  // With TargetTooLong: the target's length, and whether all of it was seen (else it is longer
  // than targetBytes, the head's limit, where reading stopped).
  std::size_t targetBytes = 0;
  bool targetWhole = true;

  bool KeepAlive() const { return minorVersion >= 1 ? !closeAsked : keepAliveAsked && !closeAsked; }
  bool HasBody() const { return chunked || contentLength > 0; }
};

// Reads a request head from the start of a connection's unread bytes. Pure and stateless apart
// from the caller's scan mark, so a head that arrives in pieces is not searched from its start
// each time. Accepts what our clients send (browsers, Qt, libcurl, GStreamer) and refuses what
// HTTP/1.1 calls malformed; a head over its connection's limits is told apart (414 or 431), so
// it can be answered and logged instead of cut off.
class THttpRequestParser {
 public:
  enum class Result {
    Incomplete,          // more bytes needed
    Done,                // head is filled; headBytes of data belong to it
    Bad,                 // malformed: answered 400 and closed
    TargetTooLong,       // answered 414 (targetBytes, targetWhole say how long)
    HeadTooLarge,        // not whole within the head's limit: answered 431
    VersionUnsupported,  // HTTP/2.0 and the like: answered 505
  };
  struct Limits {
    std::size_t maxTargetBytes;
    std::size_t maxHeadBytes;  // the request line and headers together
  };

  // scanned: how far the end of the head was looked for already (0 for a new head); kept by
  // the caller while the result is Incomplete and reset after every other result.
  static Result Parse(std::string_view data, const Limits& limits, THttpRequestHead& head, std::size_t& scanned);

  // Item 2 of a raw target (the command word), as plain lower-case letters and digits, read
  // from its first few hundred bytes; "?" when it is anything else, so a log line never carries
  // a caller's text.
  static std::string CommandWordOf(std::string_view target);
};

}  // namespace quorvan::core
