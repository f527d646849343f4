#include "support/DatagramFlood.h"

#include "support/RawSocket.h"

#include <sys/socket.h>

#include <chrono>

namespace quorvan::test {

namespace {
constexpr int kPerCall = 64;
}  // namespace

DatagramFlood::DatagramFlood(const std::string& fromAddress, int port, std::string datagram) {
  RawSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in own = loopback(0);
  if (::inet_pton(AF_INET, fromAddress.c_str(), &own.sin_addr) != 1 ||
      ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&own), sizeof own) != 0)
    return;
  m_started = true;
  m_thread = std::thread([this, fd = socket.release(), port, datagram = std::move(datagram)] {
    RawSocket owned(fd);
    sockaddr_in target = loopback(port);
    iovec piece{const_cast<char*>(datagram.data()), datagram.size()};
    mmsghdr messages[kPerCall]{};
    for (auto& m : messages) {
      m.msg_hdr.msg_name = &target;
      m.msg_hdr.msg_namelen = sizeof target;
      m.msg_hdr.msg_iov = &piece;
      m.msg_hdr.msg_iovlen = 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kMaxSeconds);
    while (!m_stop.load() && m_sent.load() < kMaxDatagrams && std::chrono::steady_clock::now() < end) {
      const int n = ::sendmmsg(owned.fd(), messages, kPerCall, 0);
      if (n > 0) m_sent += n;
    }
  });
}

DatagramFlood::~DatagramFlood() { Stop(); }

void DatagramFlood::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace quorvan::test
