#pragma once

#include <cstdint>

namespace quorvan::test {

// A port on 127.0.0.1 that was free a moment ago for both TCP and UDP, below the kernel's
// ephemeral range so no outgoing socket takes it meanwhile. Tests hand it to the program under test.
std::uint16_t freePort();

}  // namespace quorvan::test
