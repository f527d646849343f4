#include "support/FreePort.h"

#include "support/RawSocket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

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

// A port handed out is reserved for the life of this test process by a lock on a file named after
// it: test processes running side by side (ctest --parallel) never hand out the same port, which
// a free bind alone cannot promise between the check and the program's own bind. The kernel
// drops the lock when the process ends, however it ends.
bool reserve(int port) {
  static std::mutex mutex;  // guards held; taken by freePort's callers on any thread
  static std::vector<int> held;
  const std::string folder = "/tmp/quorvan-test-ports";
  ::mkdir(folder.c_str(), 01777);
  const std::string file = folder + "/" + std::to_string(port);
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // no reservation possible here: the bind check alone decides
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  const std::lock_guard<std::mutex> lock(mutex);
  held.push_back(fd);
  return true;
}

}  // namespace

std::uint16_t freePort() {
  // Each process walks the range from its own starting point, so parallel tests rarely meet.
  static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 7919u +
                                    static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
  // The whole range once: a walk may run into a long stretch that processes beside this one hold
  // (each keeps its ports until it ends) or that lingers unbindable after their connections.
  for (int attempt = 0; attempt < kPortCount; ++attempt) {
    const int port = kFirstPort + static_cast<int>(next.fetch_add(1) % kPortCount);
    if (bindable(port) && reserve(port)) return static_cast<std::uint16_t>(port);
  }
  throw std::runtime_error("no free port");
}

}  // namespace quorvan::test
