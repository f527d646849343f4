#include "support/FakeVoice.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TVoiceIdRec.h"
#include "common/protocol/TVoiceIdleRec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cerrno>

namespace quorvan::test {

namespace {

constexpr int kPollStepMs = 5;

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

template <typename Pred>
bool pollUntil(Pred pred, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs) return false;
    QThread::msleep(kPollStepMs);
  }
  return true;
}

}  // namespace

FakeVoice::FakeVoice() : m_received(common::TProgramKind::Voice) {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(m_listenFd, 8) != 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (m_listenFd >= 0) ::close(m_listenFd);
    m_listenFd = -1;
    return;
  }
  m_port = ntohs(address.sin_port);
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m_reader = std::thread([this] { run(); });
}

FakeVoice::~FakeVoice() {
  if (m_reader.joinable()) {
    m_stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof one);
    m_reader.join();
  }
  closeConnection();
  if (m_listenFd >= 0) ::close(m_listenFd);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

bool FakeVoice::waitForConnections(int count, int timeoutMs) const {
  return pollUntil([&] { return m_connections >= count && m_connected; }, timeoutMs);
}

bool FakeVoice::waitForDisconnect(int timeoutMs) const {
  return pollUntil([&] { return !m_connected; }, timeoutMs);
}

void FakeVoice::dropConnection() {
  m_dropRequested = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(m_wakeFd, &one, sizeof one);
  pollUntil([&] { return !m_dropRequested; }, 2000);
}

bool FakeVoice::send(std::string_view bytes) {
  std::lock_guard guard(m_connLock);
  return m_fd >= 0 && writeAll(m_fd, bytes);
}

bool FakeVoice::reportDone(const std::string& id, std::uint8_t playType) {
  common::TVoiceIdRec rec;
  rec.id = id;
  rec.kind = playType;
  return send(common::TPacketBuilder::MakeRec(common::MSG_VOI_PLAY_DONE, rec));
}

bool FakeVoice::reportIdle(std::int32_t idleSeconds) {
  common::TVoiceIdleRec rec;
  rec.idleSeconds = idleSeconds;
  return send(common::TPacketBuilder::MakeRec(common::MSG_VOI_IDLE, rec));
}

bool FakeVoice::reportConverted(const std::string& jobId, bool ok) {
  common::TVoiceIdRec rec;
  rec.id = jobId;
  rec.kind = ok ? 1 : 0;
  return send(common::TPacketBuilder::MakeRec(common::MSG_VOI_TTS_DONE, rec));
}

bool FakeVoice::reportVolumes(const common::TVolumeSetRec& volumes) {
  return send(common::TPacketBuilder::MakeRec(common::MSG_VOI_VOLUMES, volumes));
}

std::vector<common::TVoicePlayRec> FakeVoice::queue() const {
  std::lock_guard guard(m_queueLock);
  return m_queue;
}

std::vector<common::TVoicePlayRec> FakeVoice::plays() const {
  std::lock_guard guard(m_queueLock);
  return m_plays;
}

bool FakeVoice::waitForPlays(std::size_t count, int timeoutMs) const {
  return pollUntil([&] { return plays().size() >= count; }, timeoutMs);
}

std::optional<common::TVoicePlayRec> FakeVoice::takeNext() {
  std::lock_guard guard(m_queueLock);
  if (m_queue.empty()) return std::nullopt;
  auto first = m_queue.front();
  m_queue.erase(m_queue.begin());
  return first;
}

void FakeVoice::onPacket(const RecordedPacket& packet) {
  const auto body = common::TPacketBuilder::BodyOf(packet.bytes);
  if (packet.code == common::MSG_VOI_PLAY) {
    common::TVoicePlayRec rec;
    if (!rec.Decode(body)) return;
    std::lock_guard guard(m_queueLock);
    m_plays.push_back(rec);
    const auto later = std::find_if(m_queue.begin(), m_queue.end(), [&](const common::TVoicePlayRec& queued) {
      return queued.playPriority > rec.playPriority;
    });
    m_queue.insert(later, rec);
  } else if (packet.code == common::MSG_VOI_STOP) {
    common::TVoiceIdRec rec;
    if (!rec.Decode(body) || rec.kind != 2) return;
    std::lock_guard guard(m_queueLock);
    if (rec.id.empty()) {
      m_queue.clear();
    } else {
      std::erase_if(m_queue, [&](const common::TVoicePlayRec& queued) { return queued.id == rec.id; });
    }
  }
}

void FakeVoice::closeConnection() {
  std::lock_guard guard(m_connLock);
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_connected = false;
}

void FakeVoice::run() {
  char buffer[65536];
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
      [[maybe_unused]] const auto n = ::read(m_wakeFd, &value, sizeof value);
      if (m_dropRequested) {
        closeConnection();
        m_received.endStream();
        m_dropRequested = false;
        continue;
      }
    }
    if (fds[0].revents & POLLIN) {
      const int accepted = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) {
        closeConnection();
        m_received.endStream();
        std::lock_guard guard(m_connLock);
        m_fd = accepted;
        m_connected = true;
        ++m_connections;
        continue;
      }
    }
    if (fd >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        for (const auto& packet : m_received.feed(std::string_view(buffer, static_cast<std::size_t>(n))))
          onPacket(packet);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        closeConnection();
        m_received.endStream();
      }
    }
  }
}

}  // namespace quorvan::test
