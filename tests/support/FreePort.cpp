#include "support/FreePort.h"

#include "support/RawSocket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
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
// drops the lock when the process ends, however it ends. The lock is taken before the bind check:
// a check binds the port for a moment, and one made on a port that another process already
// handed out could meet its program's bind there, which then fails (a tool shows a box and never
// takes its port). Returns the lock's descriptor, -1 when another process holds the port, and
// kNoLock where no reservation is possible here (the bind check alone decides then).
constexpr int kNoLock = -2;

int reserve(int port) {
  const std::string folder = "/tmp/quorvan-test-ports";
  // Open to every user (the mode given to mkdir is cut by the umask), so that a suite run by
  // another user beside this one still reserves; a lock needs only a read-only descriptor.
  if (::mkdir(folder.c_str(), 01777) == 0) ::chmod(folder.c_str(), 01777);
  const std::string file = folder + "/" + std::to_string(port);
  int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  // Another user's file in the sticky folder refuses O_CREAT (fs.protected_regular), not a read.
  if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoLock;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void keep(int lock) {
  static std::mutex mutex;  // guards held; taken by freePort's callers on any thread
  static std::vector<int> held;
  if (lock < 0) return;
  const std::lock_guard<std::mutex> guard(mutex);
  held.push_back(lock);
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
    const int lock = reserve(port);
    if (lock == -1) continue;
    if (bindable(port)) {
      keep(lock);
      return static_cast<std::uint16_t>(port);
    }
    if (lock >= 0) ::close(lock);  // held by a process outside the reservations: left to it
  }
  throw std::runtime_error("no free port");
}

bool udpPortBound(std::uint16_t port) {
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    // "   12: 0100007F:4E21 00000000:0000 07 ...": the local address's port in hex.
    while (std::getline(in, line)) {
      char local[64] = {};
      unsigned bound = 0;
      if (std::sscanf(line.c_str(), " %*d: %63[0-9A-Fa-f]:%x", local, &bound) == 2 && bound == port) return true;
    }
  }
  return false;
}

}  // namespace quorvan::test
