#pragma once

#include <cstdint>

namespace quorvan::test {

// A port on 127.0.0.1 that was free a moment ago for both TCP and UDP, below the kernel's
// ephemeral range so no outgoing socket takes it meanwhile. Tests hand it to the program under test.
std::uint16_t freePort();

// Whether a UDP socket of this network namespace is bound to the port, on any address, as the
// kernel lists them: seen without binding the port, so a program binding it at that moment is not
// turned away as it would be by a probe's own bind.
bool udpPortBound(std::uint16_t port);

}  // namespace quorvan::test
