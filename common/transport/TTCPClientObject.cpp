#include "common/transport/TTCPClientObject.h"

#include "common/HostLookup.h"
#include "common/transport/SocketIo.h"
#include "common/transport/TTcpConnection.h"
#include "platform/MainThread.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvan::common {

namespace {

constexpr int kConsoleTickMs = 30;
constexpr int kShortReconnectPeriodMs = 3000;

}  // namespace

TTCPClientSettings TTCPClientSettings::ForCoreService() { return TTCPClientSettings{}; }

TTCPClientSettings TTCPClientSettings::ForConsole() {
  TTCPClientSettings settings;
  settings.sendTickMs = kConsoleTickMs;
  settings.reconnectPeriodMs = kShortReconnectPeriodMs;
  return settings;
}

TTCPClientSettings TTCPClientSettings::ForVoice() {
  TTCPClientSettings settings;
  settings.reconnectPeriodMs = kShortReconnectPeriodMs;
  return settings;
}

TTCPClientObject::TTCPClientObject(platform::MainThread& main, std::string host, const TPacketFramer& framer,
                                   int port, TTCPClientSettings settings)
    : m_main(main),
      m_host(std::move(host)),
      m_port(port),
      m_settings(std::move(settings)),
      m_outgoingBound(m_settings.maxOutgoingBytes),
      m_gate(main),
      m_stream(framer) {}

TTCPClientObject::~TTCPClientObject() {
  m_gate.close();
  dropLookup();
  // Joining serves Qt's events; no socket event may reach a half-destroyed owner meanwhile.
  if (m_notifier != nullptr) m_notifier->setEnabled(false);
  joinWorkers();
  closeSocket(false);
}

void TTCPClientObject::Start() {
  if (!m_gate.isOpen()) {
    joinWorkers();
    m_gate.open();
    m_recvThread.start(TWorkerThread::IdlePoll(m_settings.recvTickMs), [this] { recvStep(); });
    m_sendThread.start(TWorkerThread::IdlePoll(m_settings.sendTickMs), [this] { sendStep(); });
    m_checkThread.start(m_settings.reconnectPeriodMs, [this] { checkStep(); });
  }
  if (!m_connection && m_connectingFd < 0 && !m_lookup) connectNow();
}

void TTCPClientObject::Stop() {
  closeSocket(true);
  dropLookup();
  m_gate.close();
  joinWorkers();
}

void TTCPClientObject::joinWorkers() { m_gate.stopWorkers({&m_recvThread, &m_sendThread, &m_checkThread}); }

void TTCPClientObject::SendData(const std::string& data) {
  // A dropped packet still wakes the worker: it reports the drop.
  if (m_outgoingBound.Admit(data.size())) m_lists.outgoing.Add(data);
  m_sendThread.wake();
}

bool TTCPClientObject::LinkUp() const {
  const auto connection = currentConnection();
  return connection && !connection->isShutDown();
}

std::shared_ptr<TTcpConnection> TTCPClientObject::currentConnection() const {
  std::lock_guard<std::mutex> guard(m_connectionLock);
  return m_sharedConnection;
}

void TTCPClientObject::connectNow() {
  // A failed connect is reported; the check worker tries again every period.
  m_candidates.clear();
  sockaddr_in address{};
  std::string error;
  if (m_host.empty() || ::inet_pton(AF_INET, m_host.c_str(), &address.sin_addr) == 1) {
    // A numeric address needs no lookup.
    if (socketio::resolveIpv4(m_host, m_port, address, error)) {
      connectTo(address);
    } else {
      connectFailed(m_host, error);
    }
    return;
  }
  auto ticket = std::make_shared<HostLookupTicket>();
  // The report runs on the lookup thread while the ticket is not cancelled, which the main
  // thread does before this object or its main thread goes: only the ticket is looked at first.
  const bool started = LookUpHostLater(
      m_host, AF_INET, ticket,
      [this, ticket, main = &m_main](LookupEnd end, const std::vector<std::string>& addresses, const std::string& why) {
        main->post([this, ticket, end, addresses, why] {
          if (!ticket->Cancelled() && ticket == m_lookup) lookedUp(end, addresses, why);
        });
      });
  if (!started) {
    connectFailed(m_host, "cannot resolve " + m_host + ": no thread for the lookup");
    return;
  }
  m_lookup = std::move(ticket);
}

void TTCPClientObject::lookedUp(LookupEnd end, const std::vector<std::string>& addresses, const std::string& why) {
  m_lookup.reset();
  if (end != LookupEnd::Found || addresses.empty()) {
    const std::string error = "cannot resolve " + m_host + ": " + why;
    nameUnreached(error);
    connectFailed(m_host, error);
    return;
  }
  // Each address in the system's order, as the name's other users (a browser, the database
  // client) do: a name may list an address that no longer answers before one that does.
  m_candidates = addresses;
  m_nextCandidate = 0;
  m_candidateFailures.clear();
  connectNextCandidate();
}

bool TTCPClientObject::connectNextCandidate() {
  while (m_nextCandidate < m_candidates.size()) {
    const std::string& candidate = m_candidates[m_nextCandidate++];
    sockaddr_in address{};
    std::string error;
    if (socketio::resolveIpv4(candidate, m_port, address, error)) {
      connectTo(address);
      return true;
    }
    m_candidateFailures += (m_candidateFailures.empty() ? "" : "; ") + candidate + ": " + error;
  }
  return false;
}

void TTCPClientObject::attemptFailed(const std::string& address, const std::string& why) {
  if (m_candidates.empty()) {
    connectFailed(address, why);
    return;
  }
  m_candidateFailures += (m_candidateFailures.empty() ? "" : "; ") + address + ": " + why;
  if (connectNextCandidate()) return;
  std::string tried;
  for (const std::string& candidate : m_candidates) tried += (tried.empty() ? "" : ", ") + candidate;
  const std::string failures = m_candidateFailures;
  m_candidates.clear();
  nameUnreached("cannot connect to " + m_host + ":" + std::to_string(m_port) + " at any of its addresses (" + tried +
                "): " + failures);
  connectFailed(m_host, failures);
}

void TTCPClientObject::nameUnreached(const std::string& why) {
  if (m_nameUnreachedSaid) return;
  m_nameUnreachedSaid = true;
  if (OnNameUnreachedInfo) m_gate.invoke([&] { OnNameUnreachedInfo(why + " (said once until a connect succeeds)"); });
}

void TTCPClientObject::connectTimedOut() {
  if (m_connectingFd < 0) return;
  if (m_notifier != nullptr) {
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
  }
  ::close(m_connectingFd);
  m_connectingFd = -1;
  attemptFailed(m_connectingAddress, "no answer within " + std::to_string(m_settings.connectLimitMs) + " ms");
}

void TTCPClientObject::dropLookup() {
  if (!m_lookup) return;
  m_lookup->Cancel();
  m_lookup.reset();
}

void TTCPClientObject::connectTo(const sockaddr_in& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const std::string peer = socketio::addressText(address);
  if (fd < 0) {
    attemptFailed(peer, std::strerror(errno));
    return;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    connected(fd, peer);
    return;
  }
  if (errno != EINPROGRESS) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    attemptFailed(peer, why);
    return;
  }
  m_connectingFd = fd;
  m_connectingAddress = peer;
  m_notifier = new QSocketNotifier(fd, QSocketNotifier::Write);
  QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { onConnectReady(); });
  // The notifier is this connect's: gone or replaced, the limit is no longer this connect's.
  QTimer::singleShot(std::max(1, m_settings.connectLimitMs), m_notifier, [this, notifier = m_notifier] {
    if (m_notifier == notifier) connectTimedOut();
  });
}

void TTCPClientObject::onConnectReady() {
  if (m_connectingFd < 0) return;
  const int fd = m_connectingFd;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  m_notifier->setEnabled(false);
  m_notifier->deleteLater();
  m_notifier = nullptr;
  m_connectingFd = -1;
  if (error != 0) {
    ::close(fd);
    attemptFailed(m_connectingAddress, std::strerror(error));
    return;
  }
  connected(fd, m_connectingAddress);
}

void TTCPClientObject::connectFailed(const std::string& address, const std::string& why) {
  if (OnConnectFailed) m_gate.invoke([&] { OnConnectFailed(address, m_port, why); });
}

void TTCPClientObject::connected(int fd, const std::string& address) {
  m_candidates.clear();
  m_nameUnreachedSaid = false;
  auto connection = std::make_shared<TTcpConnection>(fd, 0, address, m_port);
  {
    std::lock_guard<std::mutex> guard(m_connectionLock);
    m_sharedConnection = connection;
  }
  m_connection = connection;
  m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
  QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { onReadReady(); });
  if (OnSocketOpen) m_gate.invoke([&] { OnSocketOpen(address, m_port); });
}

void TTCPClientObject::onReadReady() {
  if (!m_connection) return;
  const std::shared_ptr<TTcpConnection> connection = m_connection;
  const std::int64_t cap = std::max(1, m_settings.maxBacklogBytes);
  const std::int64_t room = cap - connection->backlog();
  if (room <= 0) {
    pauseReading();
    return;
  }
  std::string chunk;
  const socketio::ReadEnd end = socketio::readAvailable(connection->fd(), chunk, static_cast<std::size_t>(room));
  if (!chunk.empty()) {
    const std::int64_t backlog = connection->addBacklog(static_cast<std::int64_t>(chunk.size()));
    m_lists.received.Add(chunk, connection->handle());
    m_recvThread.wake();
    if (backlog >= cap && end == socketio::ReadEnd::Drained) {
      pauseReading();
      return;
    }
  }
  // The peer ended the link or the socket failed: the error is swallowed and the socket closed.
  if (end != socketio::ReadEnd::Drained) closeSocket(true);
}

void TTCPClientObject::pauseReading() {
  // Flag first: the worker that drains the backlog looks at it after counting the bytes off.
  m_connection->readPaused() = true;
  if (m_notifier != nullptr) m_notifier->setEnabled(false);
  if (m_connection->backlog() * 2 <= std::max(1, m_settings.maxBacklogBytes)) resumeReading(m_connection);
}

void TTCPClientObject::resumeReading(const std::shared_ptr<TTcpConnection>& connection) {
  if (connection != m_connection || !connection->readPaused().exchange(false)) return;
  if (m_notifier != nullptr && !connection->isShutDown()) m_notifier->setEnabled(true);
}

void TTCPClientObject::drained(std::int64_t handle, std::size_t bytes) {
  const auto connection = currentConnection();
  if (!connection || connection->handle() != handle) return;
  const std::int64_t left = connection->addBacklog(-static_cast<std::int64_t>(bytes));
  if (left * 2 > std::max(1, m_settings.maxBacklogBytes) || !connection->readPaused().load()) return;
  m_main.post([this, alive = std::weak_ptr<TTcpConnection>(connection)] {
    // The object may be gone by now: only a link still alive proves it is not.
    const auto connection = alive.lock();
    if (connection) resumeReading(connection);
  });
}

void TTCPClientObject::closeSocket(bool report) {
  if (m_notifier != nullptr) {
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
  }
  if (m_connectingFd >= 0) {
    ::close(m_connectingFd);
    m_connectingFd = -1;
  }
  if (!m_connection) return;
  const std::shared_ptr<TTcpConnection> connection = std::move(m_connection);
  {
    std::lock_guard<std::mutex> guard(m_connectionLock);
    m_sharedConnection.reset();
  }
  connection->shutdown();
  // An empty chunk tells the receive worker that this link's kept tail is finished.
  m_lists.received.Add(std::string(), connection->handle());
  m_recvThread.wake();
  if (report && OnSocketClose) m_gate.invoke([&] { OnSocketClose(connection->peerAddress(), connection->peerPort()); });
}

void TTCPClientObject::recvStep() {
  std::string chunk;
  std::int64_t handle = 0;
  while (!m_recvThread.stopRequested() && m_lists.received.TakeFirst(chunk, handle)) {
    const std::size_t bytes = chunk.size();
    recvOne(std::move(chunk), handle);
    if (bytes > 0) drained(handle, bytes);
  }
}

void TTCPClientObject::recvOne(std::string chunk, std::int64_t handle) {
  if (handle != m_streamHandle) {
    m_stream.Clear();
    m_streamHandle = handle;
  }
  // What a chunk gives is handed to the main thread together, in order: one hand-over (and one
  // wait) for each packet made a large push take a main-thread round trip per packet, with the
  // views laid out again between them. A cap keeps one hand-over short, so the window answers.
  constexpr std::size_t kMostPerHandOver = 256;
  struct Cut {
    bool lost = false;
    std::string code;
    std::string data;
  };
  std::vector<Cut> cuts;
  const auto handOver = [this, &cuts] {
    if (cuts.empty()) return;
    m_gate.handOver([&] {
      for (const Cut& cut : cuts) {
        // A callback may stop the object: nothing more is delivered then.
        if (!m_gate.isOpen()) return;
        m_gate.invoke([&] {
          if (cut.lost) {
            if (OnLostReadInfo) OnLostReadInfo(cut.data);
          } else if (OnReadOneInfo) {
            OnReadOneInfo(cut.code, cut.data);
          }
        });
      }
    });
    cuts.clear();
  };
  const auto onLost = [&](const std::string& lost) { cuts.push_back(Cut{true, {}, lost}); };
  if (chunk.empty()) {
    // The link closed: the start of a packet it left behind can never be completed.
    m_stream.Close(onLost);
  } else {
    m_stream.Feed(
        std::move(chunk),
        [&](const std::string& code, const std::string& packet) {
          cuts.push_back(Cut{false, code, packet});
          if (cuts.size() >= kMostPerHandOver) handOver();
        },
        onLost, [this] { return m_recvThread.stopRequested(); });
  }
  handOver();
}

void TTCPClientObject::sendStep() {
  std::string packet;
  while (!m_sendThread.stopRequested() && m_lists.outgoing.TakeFirst(packet)) {
    m_outgoingBound.Taken(packet.size());
    reportSendDrops();
    sendOne(packet);
  }
  reportSendDrops();
}

void TTCPClientObject::reportSendDrops() {
  std::string line;
  if (OnSendQueueInfo && m_outgoingBound.DropReport(line)) m_gate.handOver([&] { OnSendQueueInfo(line); });
}

void TTCPClientObject::sendOne(const std::string& packet) {
  // The link is tested when the packet is taken, not when it was queued.
  const auto connection = currentConnection();
  socketio::WriteResult result = socketio::WriteResult::Failed;
  bool heldUp = false;
  if (connection && !connection->isShutDown()) {
    result = socketio::writeAll(connection->fd(), packet, m_settings.writeTimeoutMs, [this, &heldUp] {
      heldUp = m_outgoingBound.GiveUpWaiting();
      return heldUp || m_sendThread.stopRequested();
    });
  }
  if (heldUp && result != socketio::WriteResult::Whole) {
    // The peer takes nothing while the queue behind it overflows: the link is closed (and opened
    // again later), so a stuck peer cannot grow the queue without bound.
    connection->shutdown();
    if (OnSendQueueInfo) {
      const std::string line = "send queue full (" + std::to_string(m_outgoingBound.Bytes()) +
                               " bytes waiting): closed the link to " + connection->peerAddress() + ":" +
                               std::to_string(connection->peerPort()) + ", which takes nothing";
      m_gate.handOver([&] { OnSendQueueInfo(line); });
    }
  }
  if (result == socketio::WriteResult::Whole) {
    // No owner callback, no hand-over: the main thread is not woken once per packet for nothing.
    if (OnSendOverInfo) m_gate.handOver([&] { OnSendOverInfo(packet); });
    return;
  }
  // A failed or half write ends the link; the read notifier then sees the end on the main
  // thread, reports the close, and the check worker reconnects.
  if (connection && result != socketio::WriteResult::TimedOut) connection->shutdown();
  if (OnLostSendInfo) m_gate.handOver([&] { OnLostSendInfo(packet); });
}

void TTCPClientObject::checkStep() {
  m_main.synchronize([this] {
    // A lookup under way ends in a connect or its failure by itself.
    if (!m_gate.isOpen() || m_connection || m_lookup) return;
    // A connect that has ended while the main thread was too busy to serve its notifier is taken
    // as it is: thrown away, it would leave the peer an accepted connection closed at once.
    if (m_connectingFd >= 0) {
      pollfd pending{m_connectingFd, POLLOUT, 0};
      if (::poll(&pending, 1, 0) > 0) {
        onConnectReady();
        return;
      }
      // Still under way: its own limit ends it, and the name's next address follows.
      return;
    }
    closeSocket(false);
    connectNow();
  });
}

}  // namespace quorvan::common
