#include "support/FreePort.h"

#include "support/RawSocket.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace quorvan::test {

namespace {

// Below the kernel's ephemeral range (32768 and up by default), so the port cannot be taken
// meanwhile by an outgoing connection or datagram socket of another test, which the kernel
// numbers from that range; a program under test that cannot bind its port ends its start-up.
constexpr int kFirstPort = 20001;  // 19990..20000 are the discovery dialog's reply ports
constexpr int kPortCount = 12000;

// Bound on every address: fake seats take ports on other loopback addresses (127.0.0.N), which a
// bind on 127.0.0.1 alone would not see, while the programs under test bind the port on all of them.
bool bindableOn(int type, int port) {
  RawSocket s(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (!s.valid()) return false;
  sockaddr_in addr = loopback(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

bool bindable(int port) { return bindableOn(SOCK_STREAM, port) && bindableOn(SOCK_DGRAM, port); }

}  // namespace

std::uint16_t freePort() {
  // Each process walks the range from its own starting point, so parallel tests rarely meet.
  static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 7919u +
                                    static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int port = kFirstPort + static_cast<int>(next.fetch_add(1) % kPortCount);
    if (bindable(port)) return static_cast<std::uint16_t>(port);
  }
  throw std::runtime_error("no free port");
}

}  // namespace quorvan::test
