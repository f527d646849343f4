#pragma once

#include <cstdint>

namespace quorvan::test {

// A port on 127.0.0.1 that was free a moment ago for both TCP and UDP: bound with port 0,
// read back and released. Tests hand it to the program under test.
std::uint16_t freePort();

}  // namespace quorvan::test
