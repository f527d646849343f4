#pragma once

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace quorvan::platform {

// The key codes whose keyboard mapping holds the key symbol at any level, lowest first; empty
// when none does or the mapping cannot be read.
std::vector<std::uint8_t> KeycodesOf(xcb_connection_t* connection, std::uint32_t keysym);

}  // namespace quorvan::platform
