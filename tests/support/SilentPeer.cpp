/*
 * Runs a TCP listener on a free loopback port with one reader thread. The thread accepts
 * connections, counts them and their first requests, and throws the bytes away. Stop wakes the
 * thread through an eventfd, joins it, and only then closes the accepted sockets, which until then
 * only the thread touched.
 */
#include "support/SilentPeer.h"

#include "support/RawSocket.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <set>

namespace quorvan::test {

SilentPeer::~SilentPeer() { Stop(); }

bool SilentPeer::Listen() {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) return false;
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // Binding port 0 lets the kernel pick a free port, which getsockname then reports.
  if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listenFd, 64) != 0 ||
      ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Stop();
    return false;
  }
  m_port = ntohs(address.sin_port);
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (m_wakeFd < 0) {
    Stop();
    return false;
  }
  m_reader = std::thread([this] { run(); });
  return true;
}

void SilentPeer::Stop() {
  if (m_reader.joinable()) {
    const std::uint64_t one = 1;
    // The eventfd becomes readable, which ends the poll in run; its counter is never read back
    // because the thread returns.
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    m_reader.join();
  }
  for (const int fd : m_accepted) ::close(fd);
  m_accepted.clear();
  for (int* fd : {&m_listenFd, &m_wakeFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void SilentPeer::run() {
  std::set<int> spoke;  // connections that sent something
  for (;;) {
    // Rebuilt each round because accepts and closes change m_accepted.
    std::vector<pollfd> watched = {{m_wakeFd, POLLIN, 0}, {m_listenFd, POLLIN, 0}};
    for (const int fd : m_accepted) watched.push_back({fd, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[0].revents != 0) return;
    if (watched[1].revents & POLLIN) {
      const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        m_accepted.push_back(fd);
        ++m_connections;
      }
    }
    for (std::size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(watched[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      // insert succeeds only on a connection's first bytes, so one request sent in many pieces
      // counts once.
      if (n > 0 && spoke.insert(watched[i].fd).second) ++m_requests;
      // A program that gave up and closed is forgotten (its number may come back for the next).
      if (n == 0) {
        std::erase(m_accepted, watched[i].fd);
        ::close(watched[i].fd);
        spoke.erase(watched[i].fd);
      }
    }
  }
}

}  // namespace quorvan::test
