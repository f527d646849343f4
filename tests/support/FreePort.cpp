#include "support/FreePort.h"

#include "support/RawSocket.h"

#include <stdexcept>

namespace quorvan::test {

std::uint16_t freePort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    RawSocket tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!tcp.valid()) break;
    const sockaddr_in addr = loopback(0);
    if (::bind(tcp.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) continue;
    const int port = tcp.localPort();
    tcp.reset();
    if (port != 0 && RawSocket::BindUdp(port).valid()) return static_cast<std::uint16_t>(port);
  }
  throw std::runtime_error("no free port");
}

}  // namespace quorvan::test
