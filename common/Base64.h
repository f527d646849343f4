#pragma once

#include <string>
#include <string_view>

namespace quorvan::common {

// Standard Base64 (RFC 4648 alphabet, "=" padding), one line without breaks.
std::string Base64Encode(std::string_view data);

// Decodes whole groups of four characters; carriage returns and line feeds are skipped first,
// characters after the last whole group are ignored, and decoding stops at the first "=" in a
// group's third or fourth place. A character outside the alphabet yields garbage bytes, never
// an error.
std::string Base64Decode(std::string_view text);

}  // namespace quorvan::common
