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
constexpr int kBillingBacklogBytes = 8 * 1024;
constexpr int kAcceptRetryMs = 100;
// A connection's share of the send worker a round, before the next connection's turn.
constexpr std::size_t kSendTurnBytes = 16 * 1024;
// What the send worker takes off the queue between two rounds of writing: no more than a round
// writes to each connection, so a peer that reads keeps pace with the queue.
constexpr std::size_t kTakeBytes = kSendTurnBytes;
// How soon a socket that had no room is tried again.
constexpr int kNoRoomRetryMs = 10;
// A connection whose socket took less than kLeastTaken over kBehindAfter while packets waited
// for it is behind: it reads nothing, or next to nothing. A console that reads takes megabytes a
// second; a silent peer's socket may still take a piece now and then, so "no room" is no test.
constexpr auto kBehindAfter = std::chrono::seconds(1);
constexpr std::int64_t kLeastTaken = 16 * 1024;
constexpr const char* kTakesNothing = "which takes nothing";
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
//
// The core's requests are 47 to 125 bytes: a small backlog keeps what one connection has read
// ahead of the others' to a few dozen requests (the request queue holds each connection's own).
TTCPServerSettings TTCPServerSettings::ForBillingInterface() {
  TTCPServerSettings settings;
  settings.maxBacklogBytes = kBillingBacklogBytes;
  return settings;
}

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
  m_sendThread.startTimed(TWorkerThread::IdlePoll(m_settings.sendTickMs), [this] { return sendStep(); });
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

void TTCPServerObject::HoldReading(std::int64_t handle, bool hold) {
  const auto it = m_sockets.find(handle);
  if (it == m_sockets.end() || it->second.held == hold) return;
  OpenSocket& socket = it->second;
  socket.held = hold;
  if (hold) {
    pauseReading(socket);
  } else if (socket.connection->backlog() * 2 <= std::max(1, m_settings.maxBacklogBytes)) {
    // Otherwise the receive worker resumes it once the backlog is down to half.
    resumeReading(socket);
  }
}

void TTCPServerObject::resumeReading(OpenSocket& socket) {
  if (socket.held) return;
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

std::int64_t TTCPServerObject::WaitingBytes(int connNo, std::int64_t handle) const {
  const auto connection = m_lists.Find(connNo, handle);
  return connection ? connection->waiting() : 0;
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
  // What one chunk gives is handed to the main thread at once, in order: a hand-over (and a
  // wait) for each packet made every other connection's chunk wait behind a flood's packets
  // one main-thread round trip each.
  struct Cut {
    bool lost = false;
    std::string code;
    std::string data;
  };
  std::vector<Cut> cuts;
  const auto onLost = [&](const std::string& lost) { cuts.push_back(Cut{true, {}, lost}); };
  // Taken out of the table while it is fed, and put back only while it keeps a tail.
  auto kept = m_streams.extract(entry.handle);
  if (entry.data.empty()) {
    // The connection closed: the start of a packet it left behind can never be completed.
    if (!kept.empty()) kept.mapped().Close(onLost);
  } else {
    TStreamFramer stream = kept.empty() ? TStreamFramer(m_framer) : std::move(kept.mapped());
    stream.Feed(
        std::move(entry.data),
        [&](const std::string& code, const std::string& packet) { cuts.push_back(Cut{false, code, packet}); },
        onLost, [this] { return m_recvThread.stopRequested(); });
    if (stream.HasTail()) m_streams.emplace(entry.handle, std::move(stream));
  }
  if (cuts.empty()) return;
  m_gate.handOver([&] {
    for (const Cut& cut : cuts) {
      // A callback may stop the object: nothing more is delivered then.
      if (!m_gate.isOpen()) return;
      m_gate.invoke([&] {
        if (cut.lost) {
          if (OnLostReadInfo) OnLostReadInfo(entry.connNo, entry.handle, entry.port, entry.ip, cut.data);
        } else if (OnReadOneInfo) {
          OnReadOneInfo(entry.connNo, entry.handle, entry.port, entry.ip, cut.code, cut.data);
        }
      });
    }
  });
}

int TTCPServerObject::sendStep() {
  bool left = takeForSending();
  flushSendReports();
  // Rounds over the connections in turn, each a share a round, until every one is written out
  // or has no room left in its socket and the queue is taken.
  bool more = true;
  while ((more || left) && !m_sendThread.stopRequested()) {
    more = false;
    for (std::size_t round = m_sendTurn.size(); round > 0 && !m_sendThread.stopRequested(); --round) {
      const std::int64_t handle = m_sendTurn.front();
      m_sendTurn.pop_front();
      const bool waits = writePending(handle);
      flushSendReports();
      if (!waits) continue;
      m_sendTurn.push_back(handle);
      more = more || !m_pending.at(handle).full;
    }
    left = takeForSending();
    closeTheOnesBehind();
    flushSendReports();
  }
  reportSendDrops();
  // A socket without room is tried again soon; there is no wake for room.
  return m_pending.empty() ? TWorkerThread::IdlePoll(m_settings.sendTickMs) : kNoRoomRetryMs;
}

bool TTCPServerObject::takeForSending() {
  const auto now = std::chrono::steady_clock::now();
  // From here a packet counts against its connection's list, not the queue SendData fills: what
  // one peer leaves unread never takes the room of a peer that reads.
  const auto queueFor = [this, now](const std::shared_ptr<TTcpConnection>& connection, Waiting packet) {
    // The connection's own address goes with its copy now, while it is known: a packet to all
    // carries none, and the connection may be gone by the time its write is reported.
    if (connection) {
      packet.ip = connection->peerAddress();
      packet.port = connection->peerPort();
    }
    if (!connection || connection->isShutDown()) {
      reportLost(std::move(packet));
      return;
    }
    const auto bytes = static_cast<std::int64_t>(packet.data->size());
    const auto [it, fresh] = m_pending.try_emplace(connection->handle());
    Pending& pending = it->second;
    if (fresh) {
      pending.connection = connection;
      pending.progressSince = now;
      m_sendTurn.push_back(connection->handle());
    }
    // A peer this far behind is closed rather than left with a hole in its stream (it could not
    // tell, and would go on short); one larger packet still goes alone.
    if (pending.bytes > 0 && pending.bytes + bytes > m_settings.maxOutgoingBytes) {
      reportLost(std::move(packet));
      closeFallenBehind(connection->handle(), "which reads too slowly for its packets (bound " +
                                                  std::to_string(m_settings.maxOutgoingBytes) + " bytes)");
      return;
    }
    pending.bytes += bytes;
    m_listedBytes += bytes;
    connection->addWaiting(bytes);
    pending.packets.push_back(std::move(packet));
  };
  // A share at a time, with rounds of writing between: while packets keep coming, taking them
  // all first would leave every socket unwritten for as long as they come.
  std::size_t taken = 0;
  Entry entry;
  while (taken < kTakeBytes && !m_sendThread.stopRequested() && takeEntry(m_lists.Outgoing(), entry)) {
    taken += entry.data.size();
    m_outgoingBound.Taken(entry.data.size());
    // A packet to all is one string shared by every connection's list, not a copy for each.
    Waiting packet{entry.connNo, std::move(entry.ip), entry.port,
                   std::make_shared<const std::string>(std::move(entry.data)), entry.handle};
    if (packet.connNo != 0) {
      const auto connection = m_lists.Find(packet.connNo, packet.handle);
      queueFor(connection, std::move(packet));
      continue;
    }
    for (const auto& connection : m_lists.OpenConnections()) queueFor(connection, packet);
  }
  return taken >= kTakeBytes;
}

bool TTCPServerObject::writePending(std::int64_t handle) {
  Pending& pending = m_pending.at(handle);
  const std::shared_ptr<TTcpConnection> connection = pending.connection;
  const auto now = std::chrono::steady_clock::now();
  std::size_t spent = 0;
  pending.full = false;
  while (!pending.packets.empty() && spent < kSendTurnBytes) {
    const Waiting& first = pending.packets.front();
    if (pending.written == 0 && pending.firstSince == std::chrono::steady_clock::time_point{}) pending.firstSince = now;
    std::size_t sent = 0;
    const socketio::SendEnd end =
        connection->isShutDown() ? socketio::SendEnd::Failed
                                 : socketio::sendSome(connection->fd(), std::string_view(*first.data).substr(pending.written), sent);
    if (end == socketio::SendEnd::Failed) {
      // The peer is gone: the connection ends, and so does all it had waiting.
      endFromWorker(connection);
      dropPending(handle);
      return false;
    }
    if (end == socketio::SendEnd::Full) {
      if (now - pending.firstSince < std::chrono::milliseconds(m_settings.writeTimeoutMs)) {
        pending.full = true;
        break;
      }
      if (pending.written > 0) {
        // Half a packet leaves the stream out of step: the connection ends.
        endFromWorker(connection);
        dropPending(handle);
        return false;
      }
      // Its socket took nothing for the whole wait: losing the packet would leave a hole the peer
      // cannot see, so the connection ends instead.
      closeFallenBehind(handle, "whose socket took nothing for " + std::to_string(m_settings.writeTimeoutMs) + " ms");
      return false;
    }
    pending.written += sent;
    spent += sent;
    pending.takenSinceProgress += static_cast<std::int64_t>(sent);
    if (pending.takenSinceProgress >= kLeastTaken) {
      pending.takenSinceProgress = 0;
      pending.progressSince = now;
    }
    if (pending.written < first.data->size()) continue;
    Waiting done = std::move(pending.packets.front());
    pending.packets.pop_front();
    pending.written = 0;
    pending.firstSince = {};
    pending.bytes -= static_cast<std::int64_t>(done.data->size());
    takenOut(connection, done.data->size());
    reportSent(std::move(done));
  }
  if (!pending.packets.empty()) return true;
  m_pending.erase(handle);
  return false;
}

void TTCPServerObject::dropPending(std::int64_t handle) {
  const auto it = m_pending.find(handle);
  if (it == m_pending.end()) return;
  const std::shared_ptr<TTcpConnection> connection = it->second.connection;
  std::deque<Waiting> packets = std::move(it->second.packets);
  m_pending.erase(it);
  m_sendTurn.erase(std::remove(m_sendTurn.begin(), m_sendTurn.end(), handle), m_sendTurn.end());
  for (Waiting& packet : packets) {
    takenOut(connection, packet.data->size());
    reportLost(std::move(packet));
  }
}

void TTCPServerObject::takenOut(const std::shared_ptr<TTcpConnection>& connection, std::size_t bytes) {
  m_listedBytes -= static_cast<std::int64_t>(bytes);
  connection->addWaiting(-static_cast<std::int64_t>(bytes));
}

void TTCPServerObject::closeFallenBehind(std::int64_t handle, const std::string& why) {
  const std::shared_ptr<TTcpConnection> connection = m_pending.at(handle).connection;
  const std::int64_t waiting = m_pending.at(handle).bytes;
  // This peer cannot take what is sent to it: it is closed, so that one slow or dead console
  // cannot hold up the others or grow the queue, and learns the state afresh when it reconnects.
  endFromWorker(connection);
  dropPending(handle);
  if (!OnSendQueueInfo) return;
  const std::string line = "send queue full (" + std::to_string(waiting) + " bytes waiting for it, " +
                           std::to_string(OutgoingBytes()) + " in all): closed connection " +
                           std::to_string(connection->number()) + " " + connection->peerAddress() + ":" +
                           std::to_string(connection->peerPort()) + ", " + why;
  // Handed over with the reports: one hand-over per connection would stop the worker on the
  // main thread once for each of many peers closed together.
  m_closeLines.push_back(line);
}

void TTCPServerObject::closeTheOnesBehind() {
  const auto cutoff = std::chrono::steady_clock::now() - kBehindAfter;
  std::vector<std::int64_t> pastOwnBound;
  for (const auto& [handle, pending] : m_pending) {
    if (pending.progressSince <= cutoff && pending.bytes > m_settings.maxOutgoingBytesPerConnection)
      pastOwnBound.push_back(handle);
  }
  for (const std::int64_t handle : pastOwnBound) closeFallenBehind(handle, kTakesNothing);
  while (m_listedBytes.load() > m_settings.maxOutgoingBytes) {
    std::int64_t worst = 0;
    std::int64_t most = -1;
    for (const auto& [handle, pending] : m_pending) {
      if (pending.progressSince <= cutoff && pending.bytes > most) {
        worst = handle;
        most = pending.bytes;
      }
    }
    if (worst == 0) return;
    closeFallenBehind(worst, kTakesNothing);
  }
}

void TTCPServerObject::reportSendDrops() {
  std::string line;
  if (OnSendQueueInfo && m_outgoingBound.DropReport(line)) m_gate.handOver([&] { OnSendQueueInfo(line); });
}

void TTCPServerObject::reportSent(Waiting packet) {
  // No owner callback, no hand-over: the main thread is not woken once per packet for nothing.
  if (!OnSendOverInfo) return;
  m_sendReports.push_back(SendReport{true, std::move(packet)});
}

void TTCPServerObject::reportLost(Waiting packet) {
  if (OnLostSendInfo) m_sendReports.push_back(SendReport{false, std::move(packet)});
}

void TTCPServerObject::flushSendReports() {
  if (m_sendReports.empty() && m_closeLines.empty()) return;
  // One hand-over for what a connection's turn wrote, as the receive side does for a chunk.
  m_gate.handOver([&] {
    for (const std::string& line : m_closeLines) {
      if (!m_gate.isOpen()) return;
      m_gate.invoke([&] { OnSendQueueInfo(line); });
    }
    for (const SendReport& report : m_sendReports) {
      if (!m_gate.isOpen()) return;
      const Waiting& p = report.packet;
      m_gate.invoke([&] {
        if (report.sent) {
          if (OnSendOverInfo) OnSendOverInfo(p.connNo, p.handle, p.port, p.ip, *p.data);
        } else if (OnLostSendInfo) {
          OnLostSendInfo(p.connNo, p.handle, p.port, p.ip, *p.data);
        }
      });
    }
  });
  m_sendReports.clear();
  m_closeLines.clear();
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
