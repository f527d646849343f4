#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

// Plain sockets on 127.0.0.1 for the far side of a test: a peer of a transport, a link the
// core service opens, a datagram to a program's port.
namespace quorvan::test {

inline sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Writes bytes whole on a stream socket (a short write goes on with the rest); false when the
// peer is gone.
inline bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Owns one descriptor.
class RawSocket {
 public:
  explicit RawSocket(int fd = -1) : m_fd(fd) {}
  ~RawSocket() { reset(); }
  RawSocket(RawSocket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  RawSocket& operator=(RawSocket&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = other.m_fd;
      other.m_fd = -1;
    }
    return *this;
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  int fd() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  // Hands the descriptor over to the caller, who closes it.
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

  // A TCP connection to 127.0.0.1:port (blocking connect; the kernel completes it before accept),
  // from the loopback address fromIp when one is given (a peer on "another host", 127.0.0.2),
  // with a receive buffer of that size when one is given (set before the connect, so the window
  // it offers stays that small).
  static RawSocket ConnectTcp(int port, const char* fromIp = nullptr, int receiveBuffer = 0) {
    RawSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (receiveBuffer > 0) ::setsockopt(s.m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (fromIp) {
      sockaddr_in from = loopback(0);
      if (::inet_pton(AF_INET, fromIp, &from.sin_addr) != 1 ||
          ::bind(s.m_fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
        s.reset();
        return s;
      }
    }
    const sockaddr_in address = loopback(port);
    if (::connect(s.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) s.reset();
    return s;
  }

  // A TCP listener on 127.0.0.1:port (or the loopback address atIp), non-blocking accept; with a
  // backlog of 0 one connection fills it, and the connects after it are left unanswered.
  static RawSocket ListenTcp(int port, const char* atIp = nullptr, int backlog = 16) {
    RawSocket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(s.m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    if ((atIp != nullptr && ::inet_pton(AF_INET, atIp, &address.sin_addr) != 1) ||
        ::bind(s.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.m_fd, backlog) != 0)
      s.reset();
    return s;
  }

  // A UDP socket bound to 127.0.0.1:port (0: any free port).
  static RawSocket BindUdp(int port) {
    RawSocket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(port);
    if (::bind(s.m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) s.reset();
    return s;
  }

  // Non-blocking accept; an invalid socket when nobody is waiting.
  RawSocket accept() const { return RawSocket(::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)); }

  bool send(std::string_view data) const { return sendAll(m_fd, data); }
  bool sendTo(int port, const std::string& data) const {
    const sockaddr_in address = loopback(port);
    return ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
           static_cast<ssize_t>(data.size());
  }

  // Appends what is ready without waiting. False when the peer has closed (or the socket failed).
  bool readReady(std::string& into) const {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return false;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }

  int localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

 private:
  int m_fd;
};

// A program that connects to 127.0.0.1:port and closes at once, count times as fast as it can;
// returns how many connects succeeded.
inline int connectAndClose(int port, int count) {
  int connected = 0;
  for (int i = 0; i < count; ++i) connected += RawSocket::ConnectTcp(port).valid() ? 1 : 0;
  return connected;
}

}  // namespace quorvan::test
