/*
 * Accepts TCP connections on a loopback port and keeps only the newest one. A reader thread feeds
 * that connection's bytes to a PacketRecorder and passes each packet it yields to the handler.
 * Other threads send to the connection, ask to drop it or stop the thread. They wake the poll
 * through an eventfd, and m_connLock guards the descriptor both sides use.
 */
#include "support/TcpPeerListener.h"

#include "support/RawSocket.h"
#include "support/WaitFor.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>

namespace quorvan::test {

namespace {
constexpr std::size_t kReadChunk = 65536;
}  // namespace

TcpPeerListener::TcpPeerListener(PacketRecorder& recorder, PacketHandler onPacket)
    : m_recorder(recorder), m_onPacket(std::move(onPacket)) {}

TcpPeerListener::~TcpPeerListener() { Stop(); }

bool TcpPeerListener::Listen(std::uint16_t port) {
  // Listening again first ends the thread and sockets of the previous Listen.
  Stop();
  RawSocket listener = RawSocket::ListenTcp(port);
  if (!listener.valid()) return false;
  m_port = static_cast<std::uint16_t>(listener.localPort());
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The listener is not released yet, so its destructor closes it on this path.
  if (m_wakeFd < 0) return false;
  m_listenFd = listener.release();
  m_stop = false;
  m_reader = std::thread([this] { run(); });
  return true;
}

void TcpPeerListener::Stop() {
  if (m_reader.joinable()) {
    m_stop = true;
    wake();
    m_reader.join();
  }
  closeConnection();
  if (m_listenFd >= 0) ::close(m_listenFd);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  m_listenFd = -1;
  m_wakeFd = -1;
}

bool TcpPeerListener::send(std::string_view bytes) {
  std::lock_guard guard(m_connLock);
  return m_fd >= 0 && sendAll(m_fd, bytes);
}

void TcpPeerListener::drop() {
  if (!m_reader.joinable()) return;
  m_dropRequested = true;
  wake();
  // Returns once the reader has closed the connection and cleared the flag, or after kDropWaitMs.
  waitFor([&] { return !m_dropRequested; }, kDropWaitMs);
}

void TcpPeerListener::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof one);
}

void TcpPeerListener::closeConnection() {
  std::lock_guard guard(m_connLock);
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_connected = false;
}

void TcpPeerListener::run() {
  std::string chunk(kReadChunk, '\0');
  while (!m_stop) {
    int fd;
    {
      std::lock_guard guard(m_connLock);
      fd = m_fd;
    }
    pollfd fds[3] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const int ready = ::poll(fds, fd >= 0 ? 3 : 2, -1);
    if (ready < 0 && errno != EINTR) break;
    if (m_stop) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t value = 0;
      // Reading empties the eventfd's counter; otherwise it stays readable and poll returns at
      // once.
      [[maybe_unused]] const auto n = ::read(m_wakeFd, &value, sizeof value);
      if (m_dropRequested) {
        closeConnection();
        m_recorder.endStream();
        m_dropRequested = false;
        continue;
      }
    }
    if (fds[0].revents & POLLIN) {
      const int accepted = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) {
        // A new connection replaces the current one, whose stream the recorder ends before the new
        // bytes arrive.
        closeConnection();
        m_recorder.endStream();
        std::lock_guard guard(m_connLock);
        m_fd = accepted;
        m_connected = true;
        ++m_connections;
        continue;
      }
    }
    if (fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
      if (n > 0) {
        // The handler runs on the reader thread.
        for (const auto& packet : m_recorder.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n))))
          if (m_onPacket) m_onPacket(packet);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        closeConnection();
        m_recorder.endStream();
      }
    }
  }
}

}  // namespace quorvan::test
