#include "common/transport/TTCPServerObject.h"

#include "common/protocol/TPacketFramer.h"
#include "common/transport/SocketIo.h"
#include "common/transport/TTcpConnection.h"
#include "platform/MainThread.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorvan::common {

namespace {

constexpr int kVoiceSendTickMs = 50;
constexpr int kAcceptRetryMs = 100;
// The idle worker's longest sleep, so a very long idle limit cannot overflow its wait.
constexpr std::int64_t kLongestIdleSleepMs = 60 * 60 * 1000;

// Queue entry name: "number,address,port". An address never holds "," or "=", but a stray one
// would split the entry in the wrong place, so such characters are dropped.
std::string entryName(int connNo, const std::string& ip, int port) {
  std::string address = ip;
  address.erase(std::remove_if(address.begin(), address.end(), [](char c) { return c == ',' || c == '='; }),
                address.end());
  return std::to_string(connNo) + "," + address + "," + std::to_string(port);
}

}  // namespace

// One queue entry taken apart; the connection's handle rides in the slot.
struct TTCPServerObject::Entry {
  int connNo = 0;
  std::string ip;
  int port = 0;
  std::string data;
  std::int64_t handle = 0;
};

bool TTCPServerObject::takeEntry(TStringQueue& queue, Entry& entry) {
  std::string name;
  if (!queue.TakeFirst(name, entry.data, entry.handle)) return false;
  const auto first = name.find(',');
  const auto last = name.rfind(',');
  if (first == std::string::npos || last == first) return true;
  try {
    entry.connNo = std::stoi(name.substr(0, first));
    entry.port = std::stoi(name.substr(last + 1));
  } catch (...) {
    entry.connNo = 0;
    entry.port = 0;
  }
  entry.ip = name.substr(first + 1, last - first - 1);
  return true;
}

TTCPServerSettings TTCPServerSettings::ForCoreService() { return TTCPServerSettings{}; }

// A socket error is not kept open here: on a stream socket it means the connection is over (reset
// by the peer, timed out), and a connection kept listed would only fail every packet sent to it.
TTCPServerSettings TTCPServerSettings::ForBillingInterface() { return TTCPServerSettings{}; }

TTCPServerSettings TTCPServerSettings::ForVoice() {
  TTCPServerSettings settings;
  settings.sendTickMs = kVoiceSendTickMs;
  return settings;
}

TTCPServerObject::TTCPServerObject(platform::MainThread& main, int port, const TPacketFramer& framer,
                                   int idleSeconds, TTCPServerSettings settings)
    : m_main(main),
      m_port(port),
      m_framer(framer),
      m_idleSeconds(idleSeconds),
      m_settings(std::move(settings)),
      m_outgoingBound(m_settings.maxOutgoingBytes),
      m_gate(main) {}

TTCPServerObject::~TTCPServerObject() {
  m_gate.close();
  // Joining serves Qt's events; no socket event may reach a half-destroyed owner meanwhile.
  if (m_listenNotifier != nullptr) m_listenNotifier->setEnabled(false);
  for (auto& [handle, socket] : m_sockets) socket.notifier->setEnabled(false);
  joinWorkers();
  // Closing on destruction reports nothing: the owner is going away too.
  for (auto& [handle, socket] : m_sockets) {
    delete socket.notifier;
    socket.connection->shutdown();
  }
  m_sockets.clear();
  delete m_listenNotifier;
  if (m_listenFd >= 0) ::close(m_listenFd);
}

bool TTCPServerObject::Start() {
  if (m_listenFd < 0) {
    std::string error;
    const int fd = socketio::openTcpListener(m_settings.bindAddress, m_port, error);
    if (fd < 0) {
      m_lastError = "TCP server cannot listen: " + error;
      return false;
    }
    m_listenFd = fd;
    m_boundPort = socketio::boundPort(fd);
    m_listenNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(m_listenNotifier, &QSocketNotifier::activated, m_listenNotifier, [this] { onAcceptReady(); });
  }
  m_lastError.clear();
  joinWorkers();
  m_streams.clear();
  m_gate.open();
  m_recvThread.start(TWorkerThread::IdlePoll(m_settings.recvTickMs), [this] { recvStep(); });
  m_sendThread.start(TWorkerThread::IdlePoll(m_settings.sendTickMs), [this] { sendStep(); });
  if (m_idleSeconds > 0) m_idleThread.startTimed(m_settings.idleTickMs, [this] { return idleStep(); });
  return true;
}

void TTCPServerObject::Stop() {
  m_gate.close();
  joinWorkers();
}

void TTCPServerObject::joinWorkers() { m_gate.stopWorkers({&m_recvThread, &m_sendThread, &m_idleThread}); }

void TTCPServerObject::SendData(int connNo, std::int64_t handle, int port, const std::string& ip,
                                const std::string& data) {
  // A dropped packet still wakes the worker: it reports the drop.
  if (m_outgoingBound.Admit(data.size())) m_lists.Outgoing().Add(entryName(connNo, ip, port), data, handle);
  m_sendThread.wake();
}

void TTCPServerObject::onAcceptReady() {
  for (;;) {
    int fd = -1;
    sockaddr_in peer{};
    const socketio::AcceptEnd end = socketio::acceptOne(m_listenFd, fd, peer);
    if (end == socketio::AcceptEnd::OutOfResources) {
      // The waiting peer stays in the backlog. Listening again at once would spin the main
      // thread, so the listener rests a moment.
      m_listenNotifier->setEnabled(false);
      QTimer::singleShot(kAcceptRetryMs, m_listenNotifier, [notifier = m_listenNotifier] { notifier->setEnabled(true); });
    }
    if (end != socketio::AcceptEnd::Taken) return;
    const std::string address = socketio::addressText(peer);
    const int port = socketio::portOf(peer);
    const bool admitted = !AdmitPeer || AdmitPeer(address);
    bool overCap = admitted && m_settings.maxConnectionsPerHost > 0 &&
                   m_perHost[address] >= m_settings.maxConnectionsPerHost;
    if (overCap) {
      if (const std::int64_t quiet = roomFor(address); quiet != 0) {
        const std::shared_ptr<TTcpConnection> old = m_sockets.at(quiet).connection;
        closeConnection(quiet, true);
        if (OnSocketRefused) m_gate.invoke([&] { OnSocketRefused(old->peerPort(), address, true); });
        overCap = false;
      }
    }
    if (!admitted || overCap) {
      ::close(fd);
      if (OnSocketRefused) m_gate.invoke([&] { OnSocketRefused(port, address, overCap); });
      continue;
    }
    ++m_perHost[address];
    const auto connection =
        m_lists.Open([&](int number) { return std::make_shared<TTcpConnection>(fd, number, address, port); });
    const std::int64_t handle = connection->handle();
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, handle] { onReadReady(handle); });
    m_sockets[handle] = OpenSocket{connection, notifier};
    if (OnSocketOpen) m_gate.invoke([&] { OnSocketOpen(connection->number(), handle, port, address); });
  }
}

std::int64_t TTCPServerObject::roomFor(const std::string& address) const {
  if (ChooseToClose) {
    std::vector<std::int64_t> handles;
    for (const auto& [handle, socket] : m_sockets)
      if (socket.connection->peerAddress() == address) handles.push_back(handle);
    const std::int64_t chosen = ChooseToClose(address, handles);
    return m_sockets.contains(chosen) && m_sockets.at(chosen).connection->peerAddress() == address ? chosen : 0;
  }
  return m_settings.capClosesQuietest ? quietestOf(address) : 0;
}

std::int64_t TTCPServerObject::quietestOf(const std::string& address) const {
  std::int64_t quietest = 0;
  bool quietestReceived = true;
  std::int64_t quietestIdleMs = -1;
  for (const auto& [handle, socket] : m_sockets) {
    const auto& connection = *socket.connection;
    if (connection.peerAddress() != address) continue;
    const bool received = connection.hasReceived();
    const std::int64_t idle = connection.idleMs();
    // Never sent anything beats sent something; then the longer silence, then the older handle.
    const bool better = quietest == 0 || (!received && quietestReceived) ||
                        (received == quietestReceived &&
                         (idle > quietestIdleMs || (idle == quietestIdleMs && handle < quietest)));
    if (!better) continue;
    quietest = handle;
    quietestReceived = received;
    quietestIdleMs = idle;
  }
  return quietest;
}

void TTCPServerObject::onReadReady(std::int64_t handle) {
  const auto it = m_sockets.find(handle);
  if (it == m_sockets.end()) return;
  const std::shared_ptr<TTcpConnection> connection = it->second.connection;
  const std::int64_t cap = std::max(1, m_settings.maxBacklogBytes);
  const std::int64_t room = cap - connection->backlog();
  if (room <= 0) {
    pauseReading(it->second);
    return;
  }
  std::string chunk;
  const socketio::ReadEnd end = socketio::readAvailable(connection->fd(), chunk, static_cast<std::size_t>(room));
  if (!chunk.empty()) {
    connection->touch();
    const std::int64_t backlog = connection->addBacklog(static_cast<std::int64_t>(chunk.size()));
    m_lists.Received().Add(entryName(connection->number(), connection->peerAddress(), connection->peerPort()),
                           chunk, handle);
    m_recvThread.wake();
    if (backlog >= cap && end == socketio::ReadEnd::Drained) pauseReading(it->second);
  }
  // A reset (a peer that closes with our packet unread, as a port probe does) is a close too.
  if (end == socketio::ReadEnd::Ended || end == socketio::ReadEnd::Failed) closeConnection(handle, true);
}

void TTCPServerObject::pauseReading(OpenSocket& socket) {
  // Flag first: the worker that drains the backlog looks at it after counting the bytes off.
  socket.connection->readPaused() = true;
  socket.notifier->setEnabled(false);
  // Drained meanwhile, before the flag was seen: read on at once.
  if (socket.connection->backlog() * 2 <= std::max(1, m_settings.maxBacklogBytes)) resumeReading(socket);
}

void TTCPServerObject::resumeReading(OpenSocket& socket) {
  if (!socket.connection->readPaused().exchange(false)) return;
  // A connection ended while paused is closed by the send worker's request, not by a read.
  if (!socket.connection->isShutDown()) socket.notifier->setEnabled(true);
}

void TTCPServerObject::drained(int connNo, std::int64_t handle, std::size_t bytes) {
  const auto connection = m_lists.Find(connNo, handle);
  if (!connection) return;
  const std::int64_t left = connection->addBacklog(-static_cast<std::int64_t>(bytes));
  if (left * 2 > std::max(1, m_settings.maxBacklogBytes) || !connection->readPaused().load()) return;
  m_main.post([this, alive = std::weak_ptr<TTcpConnection>(connection), handle] {
    // The object may be gone by now: only a connection still alive proves it is not.
    if (alive.expired()) return;
    const auto it = m_sockets.find(handle);
    if (it != m_sockets.end()) resumeReading(it->second);
  });
}

bool TTCPServerObject::IsOpen(int connNo, std::int64_t handle) const {
  const auto connection = m_lists.Find(connNo, handle);
  return connection && !connection->isOver();
}

void TTCPServerObject::closeConnection(std::int64_t handle, bool report) {
  const auto it = m_sockets.find(handle);
  if (it == m_sockets.end()) return;
  const OpenSocket socket = it->second;
  m_sockets.erase(it);
  socket.notifier->setEnabled(false);
  socket.notifier->deleteLater();
  const auto& connection = socket.connection;
  connection->shutdown();
  const auto host = m_perHost.find(connection->peerAddress());
  if (host != m_perHost.end() && --host->second <= 0) m_perHost.erase(host);
  m_lists.Release(connection->number(), handle);
  // An empty chunk tells the receive worker that this connection's kept tail is finished.
  m_lists.Received().Add(entryName(connection->number(), connection->peerAddress(), connection->peerPort()),
                         std::string(), handle);
  m_recvThread.wake();
  if (report && OnSocketClose) {
    m_gate.invoke([&] { OnSocketClose(connection->number(), handle, connection->peerPort(), connection->peerAddress()); });
  }
}

void TTCPServerObject::recvStep() {
  Entry entry;
  while (!m_recvThread.stopRequested() && takeEntry(m_lists.Received(), entry)) {
    const std::size_t bytes = entry.data.size();
    recvOne(entry);
    if (bytes > 0) drained(entry.connNo, entry.handle, bytes);
  }
}

void TTCPServerObject::recvOne(Entry& entry) {
  const auto onLost = [&](const std::string& lost) {
    m_gate.handOver([&] {
      if (OnLostReadInfo) OnLostReadInfo(entry.connNo, entry.handle, entry.port, entry.ip, lost);
    });
  };
  // Taken out of the table while it is fed, and put back only while it keeps a tail.
  auto kept = m_streams.extract(entry.handle);
  if (entry.data.empty()) {
    // The connection closed: the start of a packet it left behind can never be completed.
    if (!kept.empty()) kept.mapped().Close(onLost);
    return;
  }
  TStreamFramer stream = kept.empty() ? TStreamFramer(m_framer) : std::move(kept.mapped());
  stream.Feed(
      std::move(entry.data),
      [&](const std::string& code, const std::string& packet) {
        m_gate.handOver([&] {
          if (OnReadOneInfo) OnReadOneInfo(entry.connNo, entry.handle, entry.port, entry.ip, code, packet);
        });
      },
      onLost, [this] { return m_recvThread.stopRequested(); });
  if (stream.HasTail()) m_streams.emplace(entry.handle, std::move(stream));
}

void TTCPServerObject::sendStep() {
  Entry entry;
  while (!m_sendThread.stopRequested() && takeEntry(m_lists.Outgoing(), entry)) {
    m_outgoingBound.Taken(entry.data.size());
    reportSendDrops();
    if (entry.connNo != 0) {
      writeOne(m_lists.Find(entry.connNo, entry.handle), entry.connNo, entry.handle, entry.port, entry.ip,
               entry.data);
      continue;
    }
    for (const auto& connection : m_lists.OpenConnections()) {
      if (m_sendThread.stopRequested()) return;
      writeOne(connection, 0, entry.handle, entry.port, entry.ip, entry.data);
    }
  }
  reportSendDrops();
}

void TTCPServerObject::reportSendDrops() {
  std::string line;
  if (OnSendQueueInfo && m_outgoingBound.DropReport(line)) m_gate.handOver([&] { OnSendQueueInfo(line); });
}

void TTCPServerObject::writeOne(const std::shared_ptr<TTcpConnection>& connection, int connNo, std::int64_t handle,
                                int port, const std::string& ip, const std::string& data) {
  socketio::WriteResult result = socketio::WriteResult::Failed;
  bool heldUp = false;
  if (connection && !connection->isShutDown()) {
    result = socketio::writeAll(connection->fd(), data, m_settings.writeTimeoutMs, [this, &heldUp] {
      heldUp = m_outgoingBound.GiveUpWaiting();
      return heldUp || m_sendThread.stopRequested();
    });
  }
  if (heldUp && result != socketio::WriteResult::Whole) {
    // This peer takes nothing while the queue behind it overflows: it is closed, so that one
    // slow or dead console cannot hold up the others or grow the queue.
    endFromWorker(connection);
    if (OnSendQueueInfo) {
      const std::string line = "send queue full (" + std::to_string(m_outgoingBound.Bytes()) +
                               " bytes waiting): closed connection " + std::to_string(connection->number()) + " " +
                               connection->peerAddress() + ":" + std::to_string(connection->peerPort()) +
                               ", which takes nothing";
      m_gate.handOver([&] { OnSendQueueInfo(line); });
    }
  }
  if (result == socketio::WriteResult::Whole) {
    // To all: the callback names the connection actually written to.
    const int peerPort = connNo == 0 ? connection->peerPort() : port;
    const std::string peerAddress = connNo == 0 ? connection->peerAddress() : ip;
    // No owner callback, no hand-over: the main thread is not woken once per packet for nothing.
    if (OnSendOverInfo) m_gate.handOver([&] { OnSendOverInfo(connNo, handle, peerPort, peerAddress, data); });
    return;
  }
  // A failed write means the peer is gone, and half a packet leaves the stream out of step: either
  // way the connection ends. A packet that only waited too long for room leaves it open.
  if (connection && (result == socketio::WriteResult::Partial || result == socketio::WriteResult::Failed)) {
    endFromWorker(connection);
  }
  if (OnLostSendInfo) m_gate.handOver([&] { OnLostSendInfo(connNo, handle, port, ip, data); });
}

void TTCPServerObject::endFromWorker(const std::shared_ptr<TTcpConnection>& connection) {
  if (!connection->shutdown()) return;
  // Not left to the read notifier: it is off while the connection's reading is paused, and the
  // close must be reported either way. Whichever of the two comes first closes it.
  m_main.post([this, alive = std::weak_ptr<TTcpConnection>(connection), handle = connection->handle()] {
    // The object may be gone by now: only a connection still alive proves it is not.
    if (alive.expired()) return;
    closeConnection(handle, m_gate.isOpen());
  });
}

int TTCPServerObject::idleStep() {
  const std::int64_t limitMs = static_cast<std::int64_t>(m_idleSeconds) * 1000;
  // A connection opened after this look is due no sooner than one whole limit from now.
  std::int64_t nextMs = std::min<std::int64_t>(limitMs, kLongestIdleSleepMs);
  for (const auto& connection : m_lists.OpenConnections()) {
    if (m_idleThread.stopRequested()) break;
    const std::int64_t idleMs = connection->idleMs();
    if (idleMs < limitMs) {
      nextMs = std::min(nextMs, limitMs - idleMs);
      continue;
    }
    const std::int64_t handle = connection->handle();
    m_main.synchronize([this, handle] {
      if (m_gate.isOpen()) closeConnection(handle, true);
    });
  }
  return static_cast<int>(std::max<std::int64_t>(nextMs, std::max(1, m_settings.idleTickMs)));
}

}  // namespace quorvan::common
