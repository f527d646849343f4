#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvan::platform {

// GBK (Windows code page 936) at the edges named as GBK: packet fields, ini files, logs, queue
// files. Inside the programs text is UTF-8.

// Decodes GBK; a byte sequence that is not GBK becomes U+FFFD, never an exception.
std::string GbkToUtf8(std::string_view gbk);

// Encodes UTF-8 as GBK; a character GBK lacks (or invalid UTF-8) becomes '?'.
std::string Utf8ToGbk(std::string_view utf8);

// True when every byte sequence is valid GBK.
bool IsValidGbk(std::string_view gbk);

// True when text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// The longest prefix of at most maxBytes that ends on a character boundary, so that a
// fixed-size field never holds half of a double-byte character.
std::string CutGbk(std::string_view gbk, std::size_t maxBytes);

// Utf8ToGbk followed by CutGbk.
std::string Utf8ToGbkCut(std::string_view utf8, std::size_t maxBytes);

}  // namespace quorvan::platform
