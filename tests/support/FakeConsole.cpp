/*
 * Holds one TCP connection to the core's console port. A reader thread in run() polls the socket
 * and an eventfd, feeds received bytes to the PacketRecorder and sends heartbeats when they are
 * due. connect() tears down any earlier connection first. disconnect() wakes the reader through
 * the eventfd and joins it before closing both descriptors, so the reader never polls a closed
 * descriptor. m_sendLock keeps heartbeats and test sends from interleaving with each other or with
 * the close.
 */
#include "support/FakeConsole.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "support/RawSocket.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>

namespace quorvan::test {

FakeConsole::FakeConsole(int heartbeatMs) : m_heartbeatMs(heartbeatMs), m_received(common::TProgramKind::Console) {}

FakeConsole::~FakeConsole() { disconnect(); }

bool FakeConsole::connect(std::uint16_t port) {
  disconnect();
  RawSocket socket = RawSocket::ConnectTcp(port);
  if (!socket.valid()) return false;
  m_fd = socket.release();
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // A previous stopReader left m_stop true, so it must be cleared before the new reader starts.
  m_stop = false;
  m_connected = true;
  m_reader = std::thread([this] { run(); });
  return true;
}

void FakeConsole::disconnect() {
  stopReader();
  std::lock_guard guard(m_sendLock);
  if (m_fd >= 0) ::close(m_fd);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  m_fd = -1;
  m_wakeFd = -1;
  m_connected = false;
}

void FakeConsole::stopReader() {
  if (!m_reader.joinable()) return;
  m_stop = true;
  // Writing to the eventfd makes it readable, which ends the reader's poll at once, even when the
  // poll has no timeout because heartbeats are off.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof one);
  m_reader.join();
}

bool FakeConsole::send(std::string_view bytes) {
  std::lock_guard guard(m_sendLock);
  return m_fd >= 0 && sendAll(m_fd, bytes);
}

void FakeConsole::run() {
  using Clock = std::chrono::steady_clock;
  // The first heartbeat is due one full period after connect, not at once.
  auto nextBeat = Clock::now() + std::chrono::milliseconds(m_heartbeatMs);
  char buffer[65536];
  while (!m_stop) {
    // Without heartbeats, poll waits with no limit; with them, it waits until the next beat, and
    // an overdue beat gives 0. For example, a 30000 ms period with 12000 ms gone gives 18000.
    int timeoutMs = -1;
    if (m_heartbeatMs > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextBeat - Clock::now()).count();
      timeoutMs = left < 0 ? 0 : static_cast<int>(left);
    }
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    // An interrupted poll just loops again.
    if (ready < 0 && errno != EINTR) break;
    if (m_stop) break;
    if (m_heartbeatMs > 0 && Clock::now() >= nextBeat) {
      if (send(common::TPacketBuilder::HeaderOnly(common::MSG_CON_HEARTBEAT))) ++m_heartbeats;
      // The next beat is counted from this send, not from the previous due time, so any delay
      // pushes later beats back.
      nextBeat = Clock::now() + std::chrono::milliseconds(m_heartbeatMs);
    }
    // A hang-up or error also goes to recv, which then returns 0 or fails and ends the loop.
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        m_received.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;  // closed by the core (or reset)
      }
    }
  }
  // A close from this side leaves the tail alone: the core may have been mid-write on purpose.
  if (!m_stop) m_received.endStream();
  // Cleared here as well, so isConnected() turns false when the core closes the connection.
  m_connected = false;
}

}  // namespace quorvan::test
