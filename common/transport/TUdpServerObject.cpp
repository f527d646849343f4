#include "common/transport/TUdpServerObject.h"

#include "common/protocol/TPacketFramer.h"
#include "common/transport/SocketIo.h"
#include "platform/MainThread.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quorvan::common {

namespace {

constexpr std::size_t kMaxDatagramBytes = 65535;
// The listener waits for a datagram at most this long before it looks at its stop flag.
constexpr int kListenPollMs = 50;

}  // namespace

TUdpServerSettings TUdpServerSettings::ForCoreService() { return TUdpServerSettings{}; }
TUdpServerSettings TUdpServerSettings::ForBillingInterface() { return TUdpServerSettings{}; }
TUdpServerSettings TUdpServerSettings::ForVoice() { return TUdpServerSettings{}; }

TUdpServerSettings TUdpServerSettings::ForSeatClient() {
  TUdpServerSettings settings;
  settings.recvThreadCount = 1;
  return settings;
}

TUdpServerObject::TUdpServerObject(platform::MainThread& main, const TPacketFramer& framer, ReplyFn reply,
                                   TUdpServerSettings settings)
    : m_main(main), m_framer(framer), m_reply(std::move(reply)), m_settings(std::move(settings)), m_gate(main) {
  m_gate.open();
  const int count = m_settings.recvThreadCount < 1 ? 1 : m_settings.recvThreadCount;
  for (int i = 0; i < count; ++i) {
    auto thread = std::make_unique<TWorkerThread>();
    TWorkerThread* self = thread.get();
    thread->start(m_settings.recvTickMs, [this, self] { recvStep(*self); });
    m_recvThreads.push_back(std::move(thread));
  }
  m_sendThread.start(m_settings.sendTickMs, [this] { sendStep(); });
}

TUdpServerObject::~TUdpServerObject() {
  Stop();
  Close();
}

bool TUdpServerObject::Listen(int port) {
  Close();
  std::string error;
  const int fd = socketio::openUdpSocket(m_settings.bindAddress, port, error);
  if (fd < 0) {
    m_lastError = "UDP server cannot listen: " + error;
    return false;
  }
  m_lastError.clear();
  m_listenFd = fd;
  m_boundPort = socketio::boundPort(fd);
  m_listenThread.start(0, [this] { listenStep(); });
  return true;
}

void TUdpServerObject::Close() {
  m_listenThread.join(&m_main);
  if (m_listenFd >= 0) ::close(m_listenFd);
  m_listenFd = -1;
  m_boundPort = -1;
}

void TUdpServerObject::Stop() {
  m_gate.close();
  stopWorkers();
}

void TUdpServerObject::stopWorkers() {
  std::vector<TWorkerThread*> workers;
  for (auto& thread : m_recvThreads) workers.push_back(thread.get());
  workers.push_back(&m_sendThread);
  // The send worker's socket is closed only once that worker has ended.
  if (!m_gate.stopWorkers(workers)) return;
  if (m_sendFd >= 0) ::close(m_sendFd);
  m_sendFd = -1;
  m_sendAimed = false;
}

void TUdpServerObject::SendData(const std::string& host, int port, const std::string& data) {
  m_lists.outgoing.Add(host, data, port);
}

bool TUdpServerObject::SendFromListener(const std::string& host, int port, const std::string& data) {
  if (m_listenFd < 0) return false;
  sockaddr_in address{};
  std::string error;
  if (host.empty() || !socketio::resolveIpv4(host, port, address, error)) return false;
  return ::sendto(m_listenFd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(data.size());
}

void TUdpServerObject::listenStep() {
  pollfd p{m_listenFd, POLLIN, 0};
  if (::poll(&p, 1, kListenPollMs) <= 0) return;
  std::string datagram(kMaxDatagramBytes, '\0');
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const ssize_t n = ::recvfrom(m_listenFd, datagram.data(), datagram.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&peer), &length);
  if (n < 0) return;
  datagram.resize(static_cast<std::size_t>(n));
  if (m_reply && (m_settings.replyOnlyTo.empty() || socketio::addressText(peer) == m_settings.replyOnlyTo)) {
    std::string reply;
    try {
      if (m_reply(datagram, reply) && !reply.empty()) {
        ::sendto(m_listenFd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer), length);
      }
    } catch (...) {
      // The datagram is still queued for its handler.
    }
  }
  m_lists.received.Add(socketio::addressText(peer), datagram, socketio::portOf(peer));
}

void TUdpServerObject::recvStep(TWorkerThread& thread) {
  std::string ip;
  std::string buffer;
  std::int64_t port = 0;
  if (!m_lists.received.TakeFirst(ip, buffer, port)) return;
  const int peerPort = static_cast<int>(port);
  while (!thread.stopRequested()) {
    std::string packet;
    std::string rest;
    std::string code;
    if (!m_framer.CutOnePacket(buffer, packet, rest, code)) {
      m_gate.handOver([&] {
        if (OnLostReadInfo) OnLostReadInfo(peerPort, ip, buffer);
      });
      return;
    }
    m_gate.handOver([&] {
      if (OnReadOneInfo) OnReadOneInfo(peerPort, ip, code, packet);
    });
    buffer = std::move(rest);
    if (buffer.empty()) return;
  }
}

void TUdpServerObject::sendStep() {
  std::string host;
  std::string datagram;
  std::int64_t port = 0;
  if (!m_lists.outgoing.TakeFirst(host, datagram, port)) return;
  if (m_sendFd < 0) {
    m_sendFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_sendFd < 0) return;
    const int on = 1;
    ::setsockopt(m_sendFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    m_sendAimed = false;
  }
  if (!m_sendAimed || host != m_sendHost || port != m_sendPort) {
    // Aimed anew only when the destination changes, so a name is looked up once per run of sends.
    std::string error;
    m_sendAimed = socketio::resolveIpv4(host, static_cast<int>(port), m_sendAddress, error) && !host.empty();
    m_sendHost = host;
    m_sendPort = static_cast<int>(port);
    if (!m_sendAimed) return;
  }
  // A datagram that cannot be sent is dropped without a report.
  ::sendto(m_sendFd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&m_sendAddress),
           sizeof m_sendAddress);
}

}  // namespace quorvan::common
