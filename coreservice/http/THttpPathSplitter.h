#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvan::core {

// Turns the raw request path of the HTTP interface (as it came on the request line, before any
// decoding) into path items.
//
// Item rule: characters 1..32 before an item are skipped; an item that starts with a double
// quote runs to the next single double quote (a doubled one stands for one quote; "/" and
// spaces inside belong to the item); any other item runs up to the next "/" or character 1..32;
// after an item 1..32 are skipped and a "/" ends it; a "/" that is the last character adds one
// more, empty, item.
//
// Separators are found on the raw path and each item is decoded: an encoded "/" ("%2F") or an
// encoded blank or control character ("%20") is text inside its item, never a separator. An
// encoded quote ("%22") counts as a quote, as clients that percent-encode everything send it.
// Inside a quoted item an unescaped "+" is a space (older consoles and seat clients wrote a
// space that way); elsewhere "+" is kept, since file names may hold one. Stateless; safe from
// any thread.
class THttpPathSplitter {
 public:
  // Splits rawPath (the query string, if any, is cut off first). Returns false when the path
  // does not decode: a malformed or NUL escape, or an item that is not valid UTF-8. items then
  // holds the items split anyway (raw bytes), for callers that fall back to another encoding.
  static bool Split(std::string_view rawPath, std::vector<std::string>& items);

  // Percent-decodes the whole path (query cut off, "+" kept). False on a malformed or NUL
  // escape; out then holds what decoded so far.
  static bool DecodePath(std::string_view rawPath, std::string& out);

  // True when text is well-formed UTF-8.
  static bool IsValidUtf8(std::string_view text);

  // The path without its query string ("?" onwards) or fragment.
  static std::string_view StripQuery(std::string_view rawPath);
};

}  // namespace quorvan::core
