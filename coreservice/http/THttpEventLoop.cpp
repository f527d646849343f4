#include "coreservice/http/THttpEventLoop.h"

#include "common/transport/SocketIo.h"
#include "coreservice/http/THttpConnection.h"
#include "coreservice/http/THttpConnectionHost.h"
#include "coreservice/http/THttpShares.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace quorvan::core {

namespace {

thread_local THttpEventLoop* t_current = nullptr;

// epoll_event.data of the loop's own descriptors; connections carry their pointer.
char g_listenTag;
char g_wakeTag;
char g_stopTag;

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool watch(int epollFd, int fd, std::uint32_t events, void* tag) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = tag;
  return ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

THttpEventLoop::THttpEventLoop(THttpConnectionHost& host, THttpShares& connections, int listenFd, int stopFd,
                               bool releasesMemory)
    : m_host(host),
      m_connections(connections),
      m_listenFd(listenFd),
      m_stopFd(stopFd),
      m_releasesMemory(releasesMemory),
      m_scratch(kScratchBytes) {}

THttpEventLoop::~THttpEventLoop() {
  Join();
  closeAll();
  if (m_epollFd >= 0) ::close(m_epollFd);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  if (m_listenFd >= 0) ::close(m_listenFd);
}

THttpEventLoop* THttpEventLoop::Current() { return t_current; }

bool THttpEventLoop::Open() {
  m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m_listening = m_epollFd >= 0 && m_wakeFd >= 0 && watch(m_epollFd, m_listenFd, EPOLLIN, &g_listenTag) &&
                watch(m_epollFd, m_wakeFd, EPOLLIN, &g_wakeTag) && watch(m_epollFd, m_stopFd, EPOLLIN, &g_stopTag);
  return m_listening;
}

void THttpEventLoop::Start() {
  m_thread = std::thread([this] { run(); });
}

void THttpEventLoop::Join() {
  if (m_thread.joinable()) m_thread.join();
}

void THttpEventLoop::StopAccepting() {
  m_accepting = false;
  // Connections still queued on this socket are reset; the thread's look at it ends.
  ::shutdown(m_listenFd, SHUT_RDWR);
  Wake();
}

void THttpEventLoop::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void THttpEventLoop::Resume(THttpConnection* conn) {
  bool first = false;
  {
    std::lock_guard lock(m_resumedLock);
    first = m_resumed.empty();
    m_resumed.push_back(conn);
  }
  // One wake for the answers that come while the loop has not yet looked.
  if (first) Wake();
}

void THttpEventLoop::settle(THttpConnection* conn, bool alive) {
  if (alive || conn->Slot() == kDeadSlot) return;
  const std::size_t slot = conn->Slot();
  THttpConnection* last = m_all.back();
  m_all[slot] = last;
  last->SetSlot(slot);
  m_all.pop_back();
  conn->SetSlot(kDeadSlot);
  m_connections.Give(conn->Address());
  // Deleted at the end of the turn: events of this turn may still name it.
  m_dead.push_back(conn);
}

void THttpEventLoop::buryDead() {
  if (m_dead.empty()) return;
  m_ready.erase(std::remove_if(m_ready.begin(), m_ready.end(),
                               [](const THttpConnection* conn) { return conn->Slot() == kDeadSlot; }),
                m_ready.end());
  for (THttpConnection* conn : m_dead) delete conn;
  m_dead.clear();
}

void THttpEventLoop::run() {
  t_current = this;
  pthread_setname_np(pthread_self(), "http-event");
  // sendfile raises SIGPIPE on a connection the peer closed (sendmsg is told not to).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  constexpr int kEvents = 64;
  epoll_event events[kEvents];
  std::vector<THttpConnection*> ready;
  std::vector<THttpConnection*> resumed;
  while (true) {
    std::int64_t now = steadyMs();
    int waitMs = -1;
    const auto sooner = [&waitMs](std::int64_t ms) {
      if (ms < 0) return;
      const int bounded = static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
      if (waitMs < 0 || bounded < waitMs) waitMs = bounded;
    };
    if (!m_all.empty()) {
      if (now >= m_nextSweepMs) {
        sweep(now);
        m_nextSweepMs = now + kSweepMs;
      }
      sooner(m_nextSweepMs - now);
    }
    if (m_releasesMemory) sooner(m_host.ReleaseMemoryWhenDue());
    if (!m_listening && m_accepting.load()) {
      if (now >= m_listenAgainMs) m_listening = watch(m_epollFd, m_listenFd, EPOLLIN, &g_listenTag);
      if (!m_listening) sooner(std::max<std::int64_t>(m_listenAgainMs - now, 1));
    }
    if (!m_ready.empty()) waitMs = 0;

    const int count = ::epoll_wait(m_epollFd, events, kEvents, waitMs);
    now = steadyMs();
    ready.swap(m_ready);
    for (THttpConnection* conn : ready) settle(conn, conn->OnReady(now));
    ready.clear();
    for (int i = 0; i < count; ++i) {
      void* tag = events[i].data.ptr;
      if (tag == &g_stopTag) {
        buryDead();
        return;
      }
      if (tag == &g_listenTag) {
        if (m_accepting.load()) {
          acceptConnections(now);
        } else if (m_listening) {
          // Stopping: the shut-down socket would wake this thread on and on.
          ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, m_listenFd, nullptr);
          m_listening = false;
        }
      } else if (tag == &g_wakeTag) {
        std::uint64_t value;
        [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &value, sizeof value);
        {
          std::lock_guard lock(m_resumedLock);
          resumed.swap(m_resumed);
        }
        for (THttpConnection* conn : resumed) settle(conn, conn->OnAnswered(now));
        resumed.clear();
      } else {
        auto* conn = static_cast<THttpConnection*>(tag);
        settle(conn, conn->OnEvents(events[i].events, now));
      }
    }
    buryDead();
  }
}

void THttpEventLoop::acceptConnections(std::int64_t nowMs) {
  for (int taken = 0; taken < kAcceptBatch && m_accepting.load(); ++taken) {
    int fd = -1;
    sockaddr_in peer{};
    const common::socketio::AcceptEnd end = common::socketio::acceptOne(m_listenFd, fd, peer);
    if (end == common::socketio::AcceptEnd::OutOfResources) {
      // The waiting connections stay queued until some close; this thread looks again after a
      // pause instead of being woken for them at once.
      ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, m_listenFd, nullptr);
      m_listening = false;
      m_listenAgainMs = nowMs + kAcceptRetryMs;
    }
    if (end != common::socketio::AcceptEnd::Taken) return;
    const std::uint32_t address = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
    // Past the limit (in all, or this address's share) a new connection is closed at once: the
    // caller sees it end instead of waiting unanswered, and tries again later.
    if (!m_connections.TryTake(address)) {
      m_host.LogRefusal("connection from " + common::socketio::addressText(peer) + " closed at once: " +
                        (m_connections.Taken() >= m_connections.Total()
                             ? "the connection limit is reached"
                             : "its address holds its share of the connections"));
      ::close(fd);
      continue;
    }
    auto* conn = new THttpConnection(*this, m_host, fd, address, nowMs);
    conn->SetSlot(m_all.size());
    m_all.push_back(conn);
    if (!watch(m_epollFd, fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, conn)) {
      settle(conn, false);
      continue;
    }
    // A seat sends its request right after connecting: often it is here already.
    settle(conn, conn->OnReady(nowMs));
  }
}

void THttpEventLoop::sweep(std::int64_t nowMs) {
  // Backwards: a closed connection's slot takes the last one, which was looked at already.
  for (std::size_t i = m_all.size(); i-- > 0;) {
    if (i >= m_all.size()) continue;
    THttpConnection* conn = m_all[i];
    settle(conn, conn->OnSweep(nowMs));
  }
}

void THttpEventLoop::closeAll() {
  while (!m_all.empty()) settle(m_all.back(), false);
  buryDead();
  m_ready.clear();
  std::lock_guard lock(m_resumedLock);
  m_resumed.clear();
}

}  // namespace quorvan::core
