/*
 * Holds one socket's descriptor, its peer and the atomic state that the main thread and the
 * workers share. shutdown only ends traffic; the destructor alone closes the descriptor.
 */
#include "common/transport/TTcpConnection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace quorvan::common {

// Activity is stamped at construction, so a peer that never sends is timed idle from its accept.
TTcpConnection::TTcpConnection(int fd, int number, std::string peerAddress, int peerPort)
    : m_fd(fd),
      m_handle(NewHandle()),
      m_number(number),
      m_peerAddress(std::move(peerAddress)),
      m_peerPort(peerPort),
      m_lastActivityMs(nowMs()) {}

TTcpConnection::~TTcpConnection() {
  if (m_fd >= 0) ::close(m_fd);
}

void TTcpConnection::touch() {
  m_lastActivityMs = nowMs();
  m_received = true;
}

std::int64_t TTcpConnection::idleMs() const { return nowMs() - m_lastActivityMs.load(); }

bool TTcpConnection::shutdown() {
  // exchange lets only the first of concurrent callers shut the socket down and get true.
  if (m_shutDown.exchange(true)) return false;
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
  return true;
}

bool TTcpConnection::isOver() const {
  if (m_shutDown.load() || m_fd < 0) return true;
  pollfd p{m_fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

std::int64_t TTcpConnection::NewHandle() {
  static std::atomic<std::int64_t> next{0};
  // Pre-increment from 0 makes the first handle 1, so 0 is never a handle.
  return ++next;
}

std::int64_t TTcpConnection::nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace quorvan::common
