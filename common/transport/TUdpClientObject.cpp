/*
 * Sends one datagram from a socket opened for this call. When asked, it then polls that socket
 * until a non-empty datagram arrives or the deadline passes. Every path after the socket is
 * created closes it before returning.
 */
#include "common/transport/TUdpClientObject.h"

#include "common/transport/SocketIo.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace quorvan::common {

namespace {
constexpr std::size_t kMaxDatagramBytes = 65535;
}

bool TUdpClientObject::SendData(const std::string& data, const std::string& host, int port, int waitMs,
                                std::string* answer) {
  sockaddr_in target{};
  std::string error;
  if (host.empty() || !socketio::dottedIpv4(host, port, target, error)) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Without SO_BROADCAST the kernel refuses a send to a broadcast address.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  bool result = ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target) ==
                static_cast<ssize_t>(data.size());
  if (result && waitMs > 0) {
    // Any non-empty datagram on this socket counts as the answer, from whoever it came.
    result = false;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    std::string buffer(kMaxDatagramBytes, '\0');
    for (;;) {
      // The time left is measured afresh each round, so interruptions and empty datagrams never
      // stretch the deadline: with waitMs 500 and an empty datagram at 200 ms, the next poll gets
      // about 300 ms.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      const int rc = ::poll(&p, 1, static_cast<int>(left));
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) break;
      // MSG_DONTWAIT keeps recv from ever blocking past the poll's deadline.
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        if (answer != nullptr) answer->assign(buffer.data(), static_cast<std::size_t>(n));
        result = true;
        break;
      }
      // An empty datagram or an error report of an earlier send: keep waiting.
    }
  }
  ::close(fd);
  return result;
}

}  // namespace quorvan::common
