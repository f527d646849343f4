#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace quorvan::test {

// A fake seat: a UDP socket bound on a loopback address of its own (127.0.0.2, 127.0.0.3 ...)
// at the port the core sends seats to. It sends datagrams from that address and reads what
// arrives, each read with a deadline.
class FakeSeat {
 public:
  FakeSeat(const std::string& address, std::uint16_t port) : m_address(address) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~FakeSeat() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FakeSeat(const FakeSeat&) = delete;
  FakeSeat& operator=(const FakeSeat&) = delete;

  bool bound() const { return m_bound; }
  const std::string& address() const { return m_address; }

  bool sendTo(std::uint16_t port, const std::string& data, const std::string& host = "127.0.0.1") const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return ::sendto(m_fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(data.size());
  }

  // The next datagram within timeoutMs; false when none came. Serves nothing else meanwhile,
  // so use it only where the sender does not need the caller's event loop.
  bool receive(std::string& data, int timeoutMs = 2000) const {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n < 0) return false;
    data.assign(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // As receive, and answers the datagram's sender with reply at once.
  bool receiveAndAnswer(std::string& data, const std::string& reply, int timeoutMs = 2000) const {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    data.assign(buffer, static_cast<std::size_t>(n));
    return ::sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len) ==
           static_cast<ssize_t>(reply.size());
  }
  // Whether a datagram is waiting now.
  bool pending() const {
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  std::string m_address;
  int m_fd = -1;
  bool m_bound = false;
};

}  // namespace quorvan::test
