#include "common/transport/TUdpServerObject.h"

#include "common/protocol/TPacketFramer.h"
#include "common/transport/SocketIo.h"
#include "common/transport/TUdpFloodGate.h"
#include "platform/MainThread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace quorvan::common {

namespace {

constexpr std::size_t kMaxDatagramBytes = 65535;
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
// Datagrams read in one go before the listener looks at its stop flag again.
constexpr int kReadsPerWake = 256;
// Datagrams one read call takes at most.
constexpr int kDatagramsPerRead = 32;
// The listener's look at its flood gate while it blocks someone, when nothing else wakes it.
constexpr int kFloodTickMs = 1000;
// The listener's pause after a wake that read a few datagrams only.
constexpr int kCoreGatherMs = 20;
// A seat sends a few datagrams a second; far more from one address is a flood.
constexpr std::uint32_t kCoreFloodPerSenderPerSecond = 2000;
// Least time between two reports of dropped datagrams.
constexpr std::int64_t kDropReportMs = 1000;

}  // namespace

TUdpServerSettings TUdpServerSettings::ForCoreService() {
  TUdpServerSettings settings;
  settings.floodPerSenderPerSecond = kCoreFloodPerSenderPerSecond;
  settings.gatherMs = kCoreGatherMs;
  return settings;
}
TUdpServerSettings TUdpServerSettings::ForBillingInterface() { return TUdpServerSettings{}; }
TUdpServerSettings TUdpServerSettings::ForVoice() { return TUdpServerSettings{}; }

TUdpServerSettings TUdpServerSettings::ForSeatClient() {
  TUdpServerSettings settings;
  settings.recvThreadCount = 1;
  return settings;
}

TUdpServerObject::TUdpServerObject(platform::MainThread& main, const TPacketFramer& framer, ReplyFn reply,
                                   TUdpServerSettings settings)
    : m_main(main),
      m_framer(framer),
      m_reply(std::move(reply)),
      m_settings(std::move(settings)),
      m_replyOnlyTo(m_settings.replyOnlyTo),
      m_outgoingBound(m_settings.maxOutgoingBytes),
      m_gate(main) {
  m_gate.open();
  const int count = m_settings.recvThreadCount < 1 ? 1 : m_settings.recvThreadCount;
  for (int i = 0; i < count; ++i) {
    auto thread = std::make_unique<TWorkerThread>();
    TWorkerThread* self = thread.get();
    thread->start(TWorkerThread::IdlePoll(m_settings.recvTickMs), [this, self] { recvStep(*self); });
    m_recvThreads.push_back(std::move(thread));
  }
  m_sendThread.start(TWorkerThread::IdlePoll(m_settings.sendTickMs), [this] { sendStep(); });
}

TUdpServerObject::~TUdpServerObject() {
  Stop();
  Close();
  if (m_listenWakeFd >= 0) ::close(m_listenWakeFd);
}

bool TUdpServerObject::Listen(int port) {
  Close();
  std::string error;
  const int fd = socketio::openUdpSocket(m_settings.bindAddress, port, error);
  if (fd < 0) {
    m_lastError = "UDP server cannot listen: " + error;
    return false;
  }
  if (m_listenWakeFd < 0) m_listenWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_listenWakeFd < 0) {
    m_lastError = "UDP server cannot listen: eventfd: " + socketio::errnoText(errno);
    ::close(fd);
    return false;
  }
  m_lastError.clear();
  // Room for a burst while the listener is busy; the kernel caps it at its own maximum.
  const int receiveBuffer = kReceiveBufferBytes;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  m_listenFd = fd;
  m_boundPort = socketio::boundPort(fd);
  m_floodGate.reset();
  if (m_settings.floodPerSenderPerSecond > 0)
    m_floodGate = std::make_unique<TUdpFloodGate>(m_settings.floodPerSenderPerSecond);
  m_listenThread.start(0, [this, named = false]() mutable {
    // Named for a look at the threads' time (top -H, /proc/PID/task).
    if (!named) {
      named = true;
      ::pthread_setname_np(::pthread_self(), "udp-listen");
    }
    listenStep();
  });
  return true;
}

void TUdpServerObject::Close() {
  m_listenThread.requestStop();
  if (m_listenWakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_listenWakeFd, &one, sizeof one);
  }
  m_listenThread.join(&m_main);
  if (m_listenWakeFd >= 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = ::read(m_listenWakeFd, &count, sizeof count);
  }
  if (m_listenFd >= 0) ::close(m_listenFd);
  m_listenFd = -1;
  m_boundPort = -1;
}

void TUdpServerObject::Stop() {
  m_takingOnReceive = false;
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
  // A dropped datagram still wakes the worker: it reports the drop.
  if (m_outgoingBound.Admit(data.size())) m_lists.outgoing.Add(host, data, port);
  m_sendThread.wake();
}

void TUdpServerObject::SetReplyOnlyTo(const std::string& address) {
  std::lock_guard<std::mutex> guard(m_replyOnlyLock);
  m_replyOnlyTo = address;
}

bool TUdpServerObject::SendFromListener(const std::string& host, int port, const std::string& data) {
  if (m_listenFd < 0) return false;
  sockaddr_in address{};
  std::string error;
  if (host.empty() || !socketio::dottedIpv4(host, port, address, error)) return false;
  return ::sendto(m_listenFd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(data.size());
}

void TUdpServerObject::listenStep() {
  // Sleeps until a datagram comes or Close wakes it; while the flood gate blocks someone it also
  // looks at the time, to lift the block of a sender gone quiet.
  pollfd waits[2] = {{m_listenFd, POLLIN, 0}, {m_listenWakeFd, POLLIN, 0}};
  const int timeoutMs = m_floodGate && m_floodGate->HasBlocked() ? kFloodTickMs : -1;
  const int ready = ::poll(waits, 2, timeoutMs);
  if (ready < 0 || waits[1].revents != 0 || m_listenThread.stopRequested()) return;
  using namespace std::chrono;
  if (ready == 0) {
    tickFloodGate(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    return;
  }
  if (m_listenBuffers.empty()) {
    // Left uninitialised: only the bytes a datagram fills are ever touched.
    for (int i = 0; i < kDatagramsPerRead; ++i) m_listenBuffers.emplace_back(new char[kMaxDatagramBytes]);
  }
  // Read while datagrams wait, so a flood is taken off the socket as fast as it comes and the
  // kernel does not drop a seat's datagram in its place; several in one call. A flooding
  // sender's datagrams are counted and dropped before anything else is done with them.
  bool queued = false;
  std::int64_t nowMs = 0;
  int done = 0;
  while (done < kReadsPerWake && !m_listenThread.stopRequested()) {
    mmsghdr messages[kDatagramsPerRead]{};
    iovec pieces[kDatagramsPerRead];
    sockaddr_in peers[kDatagramsPerRead]{};
    for (int i = 0; i < kDatagramsPerRead; ++i) {
      pieces[i] = {m_listenBuffers[static_cast<std::size_t>(i)].get(), kMaxDatagramBytes};
      messages[i].msg_hdr.msg_iov = &pieces[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &peers[i];
      messages[i].msg_hdr.msg_namelen = sizeof peers[i];
    }
    const int n = ::recvmmsg(m_listenFd, messages, kDatagramsPerRead, MSG_DONTWAIT, nullptr);
    if (n <= 0) break;
    nowMs = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    for (int i = 0; i < n; ++i) {
      if (m_floodGate && !m_floodGate->Admit(peers[i].sin_addr.s_addr, nowMs)) continue;
      queued = received(peers[i], messages[i].msg_hdr.msg_namelen, static_cast<const char*>(pieces[i].iov_base),
                        messages[i].msg_len) ||
               queued;
    }
    done += n;
    // Fewer than asked for: the socket is empty now, and the next datagram wakes the poll.
    if (n < kDatagramsPerRead) break;
  }
  if (nowMs != 0) tickFloodGate(nowMs);
  if (queued || m_dropped.load() != m_dropReported.load()) wakeReceivers();
  if (m_settings.gatherMs > 0 && done < kDatagramsPerRead) {
    // A trickle (a thousand seats' reports, the samples of a blocked flood) would wake this
    // thread once a datagram; a short pause lets the next ones gather, so one wake reads several
    // (a datagram waits that much longer at most). A busy socket is read on without a pause.
    // Close cuts it short.
    pollfd wake{m_listenWakeFd, POLLIN, 0};
    ::poll(&wake, 1, m_settings.gatherMs);
  }
}

void TUdpServerObject::tickFloodGate(std::int64_t nowMs) {
  if (!m_floodGate) return;
  m_floodGate->Tick(nowMs, [this] { return socketio::datagramsDropped(m_listenFd); });
  if (m_floodGate->Changed()) {
    std::string error;
    // Without the filter the gate still drops the flood here, only later and dearer.
    if (!socketio::setDropFilter(m_listenFd, TUdpFloodGate::Filter(m_floodGate->BlockedAddresses()), error)) {
      std::lock_guard<std::mutex> guard(m_floodLineLock);
      m_floodLines.push_back("flood filter cannot be set on the datagram port: " + error);
    }
  }
  std::vector<std::string> lines = m_floodGate->TakeLines();
  if (lines.empty()) return;
  {
    // Bounded while the receive side waits for the main thread: the gate writes few lines.
    constexpr std::size_t kMaxFloodLines = 64;
    std::lock_guard<std::mutex> guard(m_floodLineLock);
    for (auto& line : lines) {
      if (m_floodLines.size() < kMaxFloodLines) m_floodLines.push_back(std::move(line));
    }
  }
  wakeReceivers();
}

bool TUdpServerObject::received(const sockaddr_in& peer, socklen_t peerLength, const char* data, std::size_t size) {
  const std::string datagram(data, size);
  const std::string sender = socketio::addressText(peer);
  bool mayReply = false;
  if (m_reply) {
    std::lock_guard<std::mutex> guard(m_replyOnlyLock);
    mayReply = m_replyOnlyTo.empty() || sender == m_replyOnlyTo;
  }
  if (mayReply) {
    std::string reply;
    try {
      if (m_reply(datagram, reply) && !reply.empty()) {
        ::sendto(m_listenFd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer), peerLength);
      }
    } catch (...) {
      // The datagram is still handled.
    }
  }
  if (takeOnReceive(sender, socketio::portOf(peer), datagram)) return false;
  const auto maxQueued = static_cast<std::size_t>(std::max(1, m_settings.maxQueuedDatagrams));
  if (!admit(sender)) {
    ++m_dropped;
    return false;
  }
  if (m_lists.received.AddBounded(sender, datagram, socketio::portOf(peer), maxQueued)) return true;
  // Full: the busiest sender loses its oldest datagram, so a flood never crowds out a seat.
  ++m_dropped;
  const std::string busiest = busierSender(sender);
  if (!busiest.empty() && m_lists.received.RemoveFirstNamed(busiest)) release(busiest);
  if (!busiest.empty() && m_lists.received.AddBounded(sender, datagram, socketio::portOf(peer), maxQueued)) {
    return true;
  }
  release(sender);
  return false;
}

bool TUdpServerObject::takeOnReceive(const std::string& sender, int peerPort, const std::string& datagram) {
  if (!TakeOnReceive || !OnReadOnReceive || !m_takingOnReceive.load()) return false;
  // Taken whole or not at all: every packet is cut and accepted first.
  std::vector<std::pair<std::string, std::string>> packets;  // code, packet
  std::string_view rest(datagram);
  while (!rest.empty()) {
    std::string packet;
    std::string code;
    if (!m_framer.CutFront(rest, packet, code) || !TakeOnReceive(code)) return false;
    packets.emplace_back(std::move(code), std::move(packet));
  }
  if (packets.empty()) return false;
  using namespace std::chrono;
  const std::int64_t second = duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
  if (second != m_takenSecond) {
    m_takenBySender.clear();
    m_takenSecond = second;
  }
  auto taken = m_takenBySender.find(sender);
  if (taken == m_takenBySender.end()) {
    // Bounded like the queue: a flood from many addresses goes through the queue's shares.
    if (m_takenBySender.size() >= static_cast<std::size_t>(std::max(1, m_settings.maxQueuedDatagrams))) return false;
    taken = m_takenBySender.emplace(sender, 0).first;
  }
  if (taken->second >= kTakenPerSenderPerSecond || !nothingQueuedFrom(sender)) return false;
  ++taken->second;
  for (const auto& [code, packet] : packets) {
    try {
      OnReadOnReceive(peerPort, sender, code, packet);
    } catch (...) {
      // A failing handler drops its packet; the listener goes on.
    }
  }
  return true;
}

bool TUdpServerObject::nothingQueuedFrom(const std::string& sender) {
  std::lock_guard<std::mutex> guard(m_senderLock);
  return m_queuedBySender.find(sender) == m_queuedBySender.end();
}

std::string TUdpServerObject::busierSender(const std::string& sender) {
  std::lock_guard<std::mutex> guard(m_senderLock);
  const auto own = m_queuedBySender.find(sender);
  const int ownCount = own == m_queuedBySender.end() ? 0 : own->second;
  const std::string* busiest = nullptr;
  int most = ownCount;
  for (const auto& [address, count] : m_queuedBySender) {
    if (count > most) {
      most = count;
      busiest = &address;
    }
  }
  return busiest ? *busiest : std::string();
}

bool TUdpServerObject::admit(const std::string& sender) {
  std::lock_guard<std::mutex> guard(m_senderLock);
  int& queued = m_queuedBySender[sender];
  if (queued >= std::max(1, m_settings.maxQueuedPerSender)) return false;
  ++queued;
  return true;
}

void TUdpServerObject::release(const std::string& sender) {
  std::lock_guard<std::mutex> guard(m_senderLock);
  const auto it = m_queuedBySender.find(sender);
  if (it == m_queuedBySender.end()) return;
  // Senders with nothing queued leave the table, so it holds only who is waiting now.
  if (--it->second <= 0) m_queuedBySender.erase(it);
}

void TUdpServerObject::wakeReceivers() {
  // Always the first: it takes all that is queued, and the workers take and hand over under one
  // lock, so any other worker woken would only wait for that lock and find the queue empty. A
  // wake that comes while the first is busy makes its next sleep return at once, so nothing
  // waits for the idle poll; the other workers only poll.
  m_recvThreads.front()->wake();
}

void TUdpServerObject::reportDrops() {
  const std::uint64_t total = m_dropped.load();
  const std::uint64_t reported = m_dropReported.load();
  if (total == reported) return;
  using namespace std::chrono;
  const std::int64_t now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  std::int64_t last = m_lastDropReportMs.load();
  if (last != 0 && now - last < kDropReportMs) return;
  // One worker reports; the others see the time taken.
  if (!m_lastDropReportMs.compare_exchange_strong(last, now)) return;
  m_dropReported = total;
  m_gate.handOver([&] {
    if (OnDropInfo) OnDropInfo(total - reported, total);
  });
}

void TUdpServerObject::recvStep(TWorkerThread& thread) {
  std::string ip;
  std::string buffer;
  std::int64_t port = 0;
  for (;;) {
    // Taken and handed over under one lock: the workers share the queue, and the datagrams of
    // one seat must reach the main thread in the order they came.
    std::lock_guard<std::mutex> inOrder(m_orderLock);
    if (thread.stopRequested() || !m_lists.received.TakeFirst(ip, buffer, port)) break;
    recvOne(thread, ip, std::move(buffer), static_cast<int>(port));
    // Counted until handled, so the listener takes nothing of this sender on receive before it.
    release(ip);
  }
  reportDrops();
  reportFloods();
}

void TUdpServerObject::reportFloods() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> guard(m_floodLineLock);
    lines.swap(m_floodLines);
  }
  if (lines.empty() || !OnFloodInfo) return;
  m_gate.handOver([&] {
    for (const auto& line : lines) OnFloodInfo(line);
  });
}

void TUdpServerObject::recvOne(TWorkerThread& thread, const std::string& ip, std::string buffer, int peerPort) {
  // Walked once: a datagram of many packets is not copied again for each one.
  std::string_view left(buffer);
  while (!thread.stopRequested()) {
    std::string packet;
    std::string code;
    if (!m_framer.CutFront(left, packet, code)) {
      const std::string lost(left);
      m_gate.handOver([&] {
        if (OnLostReadInfo) OnLostReadInfo(peerPort, ip, lost);
      });
      return;
    }
    if (!Handles || Handles(code)) {
      m_gate.handOver([&] {
        if (OnReadOneInfo) OnReadOneInfo(peerPort, ip, code, packet);
      });
    }
    if (left.empty()) return;
  }
}

void TUdpServerObject::sendStep() {
  std::string host;
  std::string datagram;
  std::int64_t port = 0;
  while (!m_sendThread.stopRequested() && m_lists.outgoing.TakeFirst(host, datagram, port)) {
    m_outgoingBound.Taken(datagram.size());
    sendOne(host, datagram, static_cast<int>(port));
  }
  std::string line;
  if (OnSendQueueInfo && m_outgoingBound.DropReport(line)) m_gate.handOver([&] { OnSendQueueInfo(line); });
}

void TUdpServerObject::sendOne(const std::string& host, const std::string& datagram, int port) {
  if (m_sendFd < 0) {
    m_sendFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_sendFd < 0) return;
    const int on = 1;
    ::setsockopt(m_sendFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    m_sendAimed = false;
  }
  if (!m_sendAimed || host != m_sendHost || port != m_sendPort) {
    // Aimed anew only when the destination changes.
    std::string error;
    m_sendAimed = socketio::dottedIpv4(host, static_cast<int>(port), m_sendAddress, error) && !host.empty();
    m_sendHost = host;
    m_sendPort = static_cast<int>(port);
    if (!m_sendAimed) return;
  }
  // A datagram that cannot be sent is dropped without a report.
  ::sendto(m_sendFd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&m_sendAddress),
           sizeof m_sendAddress);
}

}  // namespace quorvan::common
