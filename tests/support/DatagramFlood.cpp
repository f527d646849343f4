/*
 * Sends one datagram over and over from a worker thread, on a socket bound to the given source
 * address, to a loopback port. It sends kPerCall copies per sendmmsg call and, when a rate is
 * given, paces the sends by the running count m_sent. Binding happens before any thread exists, so
 * on failure started() stays false and Stop() has nothing to join. m_stop and m_sent are shared
 * between the worker and the test thread.
 */
#include "support/DatagramFlood.h"

#include "support/RawSocket.h"

#include <sys/socket.h>

#include <chrono>

namespace quorvan::test {

namespace {
constexpr int kPerCall = 64;
}  // namespace

DatagramFlood::DatagramFlood(const std::string& fromAddress, int port, std::string datagram, double ratePerSecond,
                             int maxSeconds) {
  RawSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in own = loopback(0);
  if (::inet_pton(AF_INET, fromAddress.c_str(), &own.sin_addr) != 1 ||
      ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0)
    return;
  m_started = true;
  // The descriptor is released into the thread and owned again inside it; the datagram is moved
  // into the lambda, so piece points into the lambda's own copy.
  m_thread = std::thread([this, fd = socket.release(), port, datagram = std::move(datagram), ratePerSecond, maxSeconds] {
    using Clock = std::chrono::steady_clock;
    RawSocket owned(fd);
    sockaddr_in target = loopback(port);
    iovec piece{const_cast<char*>(datagram.data()), datagram.size()};
    // All headers share one target and one iovec, so each call sends the same bytes kPerCall
    // times.
    mmsghdr messages[kPerCall]{};
    for (auto& m : messages) {
      m.msg_hdr.msg_name = &target;
      m.msg_hdr.msg_namelen = sizeof target;
      m.msg_hdr.msg_iov = &piece;
      m.msg_hdr.msg_iovlen = 1;
    }
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(maxSeconds);
    for (auto now = start; !m_stop.load() && now < end; now = Clock::now()) {
      if (ratePerSecond > 0) {
        // Paced: never ahead of the rate's schedule.
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(m_sent.load()) / ratePerSecond));
        if (due > now) std::this_thread::sleep_until(due);
      }
      const int n = ::sendmmsg(owned.fd(), messages, kPerCall, 0);
      // A failed call adds nothing, and the loop tries again.
      if (n > 0) m_sent += n;
    }
  });
}

DatagramFlood::~DatagramFlood() { Stop(); }

void DatagramFlood::Stop() {
  // The worker sees the flag between batches, so a paced flood may first finish its current sleep.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace quorvan::test
