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
  std::string buffer;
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
        buffer.clear();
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
        buffer.clear();
        continue;
      }
      buffer.append(chunk.data(), static_cast<std::size_t>(n));
      onBytes(buffer);
    }
  }
}

void FakeBilling::onBytes(std::string& buffer) {
  const auto& framer = common::TPacketFramer::ForProgram(common::TProgramKind::BillingInterface);
  while (!buffer.empty()) {
    switch (framer.Probe(buffer)) {
      case common::FrameState::Incomplete: return;
      case common::FrameState::Unframeable: {
        std::lock_guard guard(m_lock);
        m_errors.push_back(buffer);
        buffer.clear();
        return;
      }
      case common::FrameState::Complete: {
        std::string packet, rest, code;
        framer.CutOnePacket(buffer, packet, rest, code);
        buffer = rest;
        TBillingPacket p;
        p.code = common::TPacketHeaderRec::CodeOf(packet);
        p.param = common::TPacketHeaderRec::ParamOf(packet);
        p.packet = std::move(packet);
        {
          std::lock_guard guard(m_lock);
          m_received.push_back(p);
        }
        handle(p);
        break;
      }
    }
  }
}

void FakeBilling::handle(const TBillingPacket& p) {
  if (p.code != common::MSG_BIL_SEAT_MEMBER_QUERY && p.code != common::MSG_BIL_CARD_QUERY &&
      p.code != common::MSG_BIL_PROTECT_QUERY)
    return;
  common::TPubwinQueryRec query;
  if (!common::TPacketBuilder::ReadRec(p.packet, query)) return;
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

std::vector<TBillingPacket> FakeBilling::Received() const {
  std::lock_guard guard(m_lock);
  return m_received;
}

std::vector<TBillingPacket> FakeBilling::ReceivedOf(std::uint32_t code) const {
  std::lock_guard guard(m_lock);
  std::vector<TBillingPacket> out;
  for (const auto& p : m_received)
    if (p.code == code) out.push_back(p);
  return out;
}

std::vector<std::string> FakeBilling::FramingErrors() const {
  std::lock_guard guard(m_lock);
  return m_errors;
}

void FakeBilling::Clear() {
  std::lock_guard guard(m_lock);
  m_received.clear();
  m_errors.clear();
}

bool FakeBilling::WaitForPacket(std::uint32_t code, TBillingPacket& out, int timeoutMs) const {
  return waitFor(
      [&] {
        const auto found = ReceivedOf(code);
        if (found.empty()) return false;
        out = found.front();
        return true;
      },
      timeoutMs);
}

}  // namespace quorvan::test
