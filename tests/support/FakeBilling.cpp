#include "support/FakeBilling.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPacketFramer.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/protocol/TPubwinQueryRec.h"
#include "support/WaitFor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quorvan::test {

namespace {
constexpr std::size_t kReadChunk = 65536;
}  // namespace

FakeBilling::~FakeBilling() { Stop(); }

bool FakeBilling::Listen(std::uint16_t port) {
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) return false;
  const int on = 1;
  ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listenFd, 4) != 0) {
    ::close(m_listenFd);
    m_listenFd = -1;
    return false;
  }
  socklen_t len = sizeof a;
  ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  m_stop = false;
  m_thread = std::thread([this] { run(); });
  return true;
}

void FakeBilling::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  closeConnection();
  if (m_listenFd >= 0) ::close(m_listenFd);
  m_listenFd = -1;
}

bool FakeBilling::WaitForConnection(int timeoutMs) const {
  return waitFor([this] { return connected(); }, timeoutMs);
}

void FakeBilling::DropConnection() {
  std::lock_guard guard(m_writeLock);
  // The reader sees the end of the stream and closes the descriptor itself.
  if (m_connFd >= 0) ::shutdown(m_connFd, SHUT_RDWR);
}

void FakeBilling::SetAnswer(std::uint32_t queryCode, const std::string& name, const common::TPubwinMemberRec& member) {
  std::lock_guard guard(m_lock);
  m_answers[{queryCode, name}] = member;
}

void FakeBilling::SetAnswerUnscripted(bool answer) {
  std::lock_guard guard(m_lock);
  m_answerUnscripted = answer;
}

bool FakeBilling::Send(const std::string& packet) { return writeAll(packet); }

bool FakeBilling::SendLinkState(std::int32_t param) {
  return Send(common::TPacketBuilder::HeaderOnly(common::MSG_BIL_LINK_STATE, param));
}

bool FakeBilling::writeAll(const std::string& data) {
  std::lock_guard guard(m_writeLock);
  if (m_connFd < 0) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(m_connFd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void FakeBilling::closeConnection() {
  std::lock_guard guard(m_writeLock);
  if (m_connFd >= 0) ::close(m_connFd);
  m_connFd = -1;
  m_connected = false;
}

void FakeBilling::run() {
  std::string chunk(kReadChunk, '\0');
  while (!m_stop) {
    int connFd = -1;
    {
      std::lock_guard guard(m_writeLock);
      connFd = m_connFd;
    }
    pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {connFd, POLLIN, 0}};
    if (::poll(fds, connFd >= 0 ? 2 : 1, kPollTickMs) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int accepted = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) {
        // A new connection replaces the old one, as the real interface serves one core.
        closeConnection();
        m_received.endStream();
        std::lock_guard guard(m_writeLock);
        m_connFd = accepted;
        m_connected = true;
        ++m_connections;
        continue;
      }
    }
    if (connFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(connFd, chunk.data(), chunk.size(), 0);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        closeConnection();
        m_received.endStream();
        continue;
      }
      for (const auto& packet : m_received.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n))))
        handle(packet);
    }
  }
}

void FakeBilling::handle(const RecordedPacket& p) {
  if (p.code != common::MSG_BIL_SEAT_MEMBER_QUERY && p.code != common::MSG_BIL_CARD_QUERY &&
      p.code != common::MSG_BIL_PROTECT_QUERY)
    return;
  common::TPubwinQueryRec query;
  if (!common::TPacketBuilder::ReadRec(p.bytes, query)) return;
  common::TPubwinMemberRec answer;
  {
    std::lock_guard guard(m_lock);
    const auto it = m_answers.find({p.code, query.name});
    if (it != m_answers.end()) {
      answer = it->second;
    } else if (!m_answerUnscripted) {
      return;
    }
  }
  answer.tag = query.tag;
  answer.queryName = query.name;
  answer.seatAddress = query.seatAddress;
  // Each answer code is its query's code plus one.
  writeAll(common::TPacketBuilder::MakeRec(p.code + 1, answer));
}

bool FakeBilling::WaitForPacket(std::uint32_t code, RecordedPacket& out, int timeoutMs) const {
  return waitFor(
      [&] {
        const auto found = m_received.packetsOf(code);
        if (found.empty()) return false;
        out = found.front();
        return true;
      },
      timeoutMs);
}

}  // namespace quorvan::test
