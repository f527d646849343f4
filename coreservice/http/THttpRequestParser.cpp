#include "coreservice/http/THttpRequestParser.h"

#include <algorithm>
#include <cstring>

namespace quorvan::core {

namespace {

constexpr std::size_t kWordItem = 2;
constexpr std::uint64_t kMaxContentLength = std::uint64_t{1} << 62;

bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 32 || u >= 127) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Calls each(token) for the comma-separated tokens of a header value.
template <typename Each>
void forEachToken(std::string_view value, Each each) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    each(trim(value.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

bool parseLength(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before the step, which would wrap past 2^64 and let a huge length read as a small one.
    if (value > (kMaxContentLength - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

// The line that ends at the '\n' at end (a CR before it is dropped).
std::string_view lineBefore(std::string_view data, std::size_t start, std::size_t end) {
  std::string_view line = data.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

THttpRequestParser::Result parseHeader(std::string_view line, THttpRequestHead& head) {
  using Result = THttpRequestParser::Result;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return Result::Bad;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  for (const char c : value)
    if (static_cast<unsigned char>(c) < 32 && c != '\t') return Result::Bad;
  switch (lower(name.front())) {
    case 'c':
      if (equalsNoCase(name, "content-length")) {
        std::uint64_t length = 0;
        if (!parseLength(value, length) || (head.hasLength && length != head.contentLength)) return Result::Bad;
        head.hasLength = true;
        head.contentLength = length;
      } else if (equalsNoCase(name, "connection")) {
        forEachToken(value, [&head](std::string_view token) {
          if (equalsNoCase(token, "close")) head.closeAsked = true;
          else if (equalsNoCase(token, "keep-alive")) head.keepAliveAsked = true;
        });
      }
      break;
    case 't':
      if (equalsNoCase(name, "transfer-encoding")) {
        // Only chunked is understood, and it must come last (RFC 9112 6.1).
        std::string_view last;
        forEachToken(value, [&last](std::string_view token) { last = token; });
        if (!equalsNoCase(last, "chunked")) return Result::Bad;
        head.chunked = true;
      }
      break;
    case 'e':
      if (equalsNoCase(name, "expect")) head.expectContinue = equalsNoCase(value, "100-continue");
      break;
    default:
      break;
  }
  return Result::Done;
}

}  // namespace

THttpRequestParser::Result THttpRequestParser::Parse(std::string_view data, const Limits& limits,
                                                     THttpRequestHead& head, std::size_t& scanned) {
  head = THttpRequestHead();
  // Only the head's limit is looked at, so that what is refused does not depend on how the
  // bytes arrived: a head not whole within it is too large, whatever follows.
  const std::size_t windowEnd = std::min(data.size(), limits.maxHeadBytes);
  const bool beyond = data.size() > windowEnd;
  data = data.substr(0, windowEnd);

  // Empty lines before a request are skipped (a client may send CRLF after a body). They count
  // as the head's bytes: a caller that sends nothing else fills the head's limit, where it is
  // answered, instead of being kept with all it sent.
  std::size_t start = 0;
  while (start < data.size() && (data[start] == '\r' || data[start] == '\n')) ++start;
  if (start == data.size()) return beyond ? Result::HeadTooLarge : Result::Incomplete;

  const std::size_t lineEnd = data.find('\n', start);
  const std::size_t space = data.find(' ', start);
  const std::size_t methodEnd = std::min(space, lineEnd);
  if (methodEnd != std::string_view::npos) {
    head.method = data.substr(start, methodEnd - start);
    if (!isToken(head.method)) return Result::Bad;
  } else if (!isToken(data.substr(start))) {
    return Result::Bad;
  }
  if (lineEnd == std::string_view::npos) {
    if (!beyond) return Result::Incomplete;
    // The request line did not end within the head's limit: its target makes it so long,
    // unless it is empty lines before it that took the room.
    if (space == std::string_view::npos || data.size() - space - 1 <= limits.maxTargetBytes) return Result::HeadTooLarge;
    head.target = data.substr(space + 1);
    head.targetBytes = limits.maxHeadBytes;
    head.targetWhole = false;
    return Result::TargetTooLong;
  }

  const std::string_view line = lineBefore(data, start, lineEnd);
  const std::size_t targetStart = head.method.size() + 1;
  const std::size_t versionSpace = line.rfind(' ');
  if (targetStart >= line.size() || versionSpace == std::string_view::npos || versionSpace < targetStart)
    return Result::Bad;
  head.target = line.substr(targetStart, versionSpace - targetStart);
  const std::string_view version = line.substr(versionSpace + 1);
  if (head.target.empty()) return Result::Bad;
  for (const char c : head.target)
    if (static_cast<unsigned char>(c) <= 32 || c == 127) return Result::Bad;
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] < '0' ||
      version[5] > '9' || version[7] < '0' || version[7] > '9')
    return Result::Bad;
  if (head.target.size() > limits.maxTargetBytes) {
    head.targetBytes = head.target.size();
    return Result::TargetTooLong;
  }
  if (version[5] != '1') return Result::VersionUnsupported;
  head.minorVersion = version[7] - '0';

  // The end of the head: a line break followed by an empty line. scanned keeps the last line
  // break looked at, so a head arriving in pieces is searched once.
  std::size_t at = std::max(lineEnd, scanned);
  std::size_t headEnd = std::string_view::npos;
  while (true) {
    const std::size_t next = at + 1;
    if (next < data.size() && data[next] == '\n') {
      headEnd = next + 1;
      break;
    }
    if (next + 1 < data.size() && data[next] == '\r' && data[next + 1] == '\n') {
      headEnd = next + 2;
      break;
    }
    if (next + 1 >= data.size()) break;  // the line after it is not here yet
    const std::size_t found = data.find('\n', next);
    if (found == std::string_view::npos) break;
    at = found;
  }
  if (headEnd == std::string_view::npos) {
    scanned = at;
    return beyond ? Result::HeadTooLarge : Result::Incomplete;
  }
  head.headBytes = headEnd;

  at = lineEnd + 1;
  while (true) {
    const std::size_t end = data.find('\n', at);
    const std::string_view header = lineBefore(data, at, end);
    if (header.empty()) break;
    // A continued header line (obsolete folding) is refused, as RFC 9112 allows.
    if (header.front() == ' ' || header.front() == '\t') return Result::Bad;
    if (parseHeader(header, head) == Result::Bad) return Result::Bad;
    at = end + 1;
  }
  if (head.chunked) {
    // Chunked wins over a length (RFC 9112 6.3); the length is dropped. A request with both,
    // or chunked in HTTP/1.0, may have been framed otherwise by a proxy before us: it is read
    // by its chunks and ends its connection, so what follows the chunks is never a request.
    head.framingDoubtful = head.hasLength || head.minorVersion == 0;
    head.hasLength = false;
    head.contentLength = 0;
  }
  return Result::Done;
}

std::string THttpRequestParser::CommandWordOf(std::string_view target) {
  constexpr std::size_t kLookBytes = 256;
  constexpr std::size_t kMaxWordChars = 40;
  target = target.substr(0, kLookBytes);
  std::size_t start = 0;
  for (std::size_t item = 0; item < kWordItem; ++item) {
    start = target.find('/', start);
    if (start == std::string_view::npos) return "?";
    ++start;
  }
  const std::size_t end = target.find_first_of("/?", start);
  const std::string_view word = target.substr(start, end == std::string_view::npos ? target.size() - start : end - start);
  if (word.empty() || word.size() > kMaxWordChars) return "?";
  std::string out;
  for (const char c : word) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return "?";
    out += lower(c);
  }
  return out;
}

}  // namespace quorvan::core
