/*
 * Plays the core side of a connection to the billing interface. Connect binds a chosen local
 * address, connects and starts a reader thread, which cuts incoming bytes into packets by their
 * code's length in the message code table and appends them to a list under m_lock. Tests send
 * requests built with MemberQuery or ListQuery, then read that list through Answers, WaitFor,
 * MemberReply or Pieces.
 */
#include "CoreClient.h"

#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TMessageCodeTable.h"
#include "common/protocol/TPacketHeaderRec.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "common/protocol/TPubwinMemberRec.h"
#include "common/protocol/TPubwinQueryRec.h"
#include "common/protocol/TextPieces.h"
#include "support/RawSocket.h"
#include "support/WaitFor.h"

#include <poll.h>

namespace quorvan::test {

CoreClient::~CoreClient() { Close(); }

bool CoreClient::Connect(std::uint16_t port, const char* fromAddress) {
  // Drops any earlier connection and joins its reader, so m_reader is free to be assigned below.
  Close();
  // Close-on-exec: a program the test starts later must not hold this connection open.
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick the source port, and LocalPort reads it back.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, fromAddress, &local.sin_addr);
  const sockaddr_in address = loopback(port);
  if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  // An earlier Close left m_stop true, so it is reset before the new reader starts.
  m_stop = false;
  m_peerClosed = false;
  m_reader = std::thread([this] { readLoop(); });
  return true;
}

int CoreClient::LocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

void CoreClient::Close() {
  m_stop = true;
  // shutdown wakes the reader's recv, and the descriptor is closed only after the join, so the
  // reader never uses a closed descriptor.
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
  if (m_reader.joinable()) m_reader.join();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool CoreClient::Send(const std::string& bytes) { return m_fd >= 0 && sendAll(m_fd, bytes); }

void CoreClient::readLoop() {
  // Cut by the whole code table: the online-member pieces are answered although the core's own
  // table leaves them out.
  std::string buffer;
  char chunk[4096];
  while (!m_stop) {
    pollfd p{m_fd, POLLIN, 0};
    // The 50 ms timeout lets the loop notice m_stop when nothing arrives.
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
    // Zero means an orderly close and a negative value an error; both end the reader.
    if (n <= 0) {
      m_peerClosed = true;
      break;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    // Eight bytes are needed to read the code. If the table gives 20 for it and 12 are buffered,
    // the loop waits; with 45 buffered it records one answer and retries on the other 25.
    while (buffer.size() >= 8) {
      const std::uint32_t code = common::TPacketHeaderRec::CodeOf(buffer);
      const std::size_t length = common::TMessageCodeTable::LengthOf(code);
      std::lock_guard<std::mutex> lock(m_lock);
      // An unknown code leaves no packet boundary, so all buffered bytes are counted as unframed
      // and dropped.
      if (length == 0) {
        m_unframed += buffer.size();
        buffer.clear();
        break;
      }
      if (buffer.size() < length) break;
      m_answers.push_back({code, common::TPacketHeaderRec::ParamOf(buffer), buffer.substr(0, length),
                           std::chrono::steady_clock::now()});
      buffer.erase(0, length);
    }
  }
}

std::vector<CoreClient::Answer> CoreClient::Answers() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_answers;
}

std::vector<CoreClient::Answer> CoreClient::AnswersOf(std::uint32_t code) const {
  std::vector<Answer> out;
  for (const auto& a : Answers())
    if (a.code == code) out.push_back(a);
  return out;
}

bool CoreClient::WaitFor(const std::function<bool(const Answer&)>& match, int timeoutMs) const {
  return waitFor(
      [&] {
        // Each check copies the whole list under the lock, so a match on any earlier answer ends
        // the wait at once.
        for (const auto& a : Answers())
          if (match(a)) return true;
        return false;
      },
      timeoutMs);
}

std::size_t CoreClient::Unframed() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_unframed;
}

std::string JoinedPieces(const std::vector<CoreClient::Answer>& answers, std::uint32_t code, const std::string& tag) {
  std::vector<std::string> pieces;
  for (const auto& a : answers) {
    if (a.code != code) continue;
    common::TPubwinChunkRec rec;
    if (!common::TPacketBuilder::ReadRec(a.packet, rec) || rec.tag != tag) continue;
    // Pieces must come numbered 1, 2, 3 in order; a gap, such as 1 then 3, gives an empty result.
    if (rec.pieceNumber != static_cast<int>(pieces.size()) + 1) return {};
    pieces.push_back(rec.pieceGbk);
    // Flag 1 marks the last piece; flag 2 ends the reply with the text "failed".
    if (rec.flag == 1) return common::TextPieces::JoinToUtf8(pieces);
    if (rec.flag == 2) return "failed";
  }
  return {};
}

std::string MemberQuery(std::uint32_t code, const std::string& tag, const std::string& name, const std::string& ip) {
  common::TPubwinQueryRec rec;
  rec.tag = tag;
  rec.name = name;
  rec.seatAddress = ip;
  return common::TPacketBuilder::MakeRec(code, rec);
}

std::string ListQuery(std::uint32_t code, const std::string& tag, std::int32_t a, std::int32_t b) {
  common::TPubwinListQueryRec rec;
  rec.tag = tag;
  rec.first = a;
  rec.second = b;
  return common::TPacketBuilder::MakeRec(code, rec);
}

bool MemberReply(const CoreClient& core, std::uint32_t code, const std::string& tag, common::TPubwinMemberRec& out,
                 int timeoutMs) {
  return core.WaitFor([&](const CoreClient::Answer& a) {
    common::TPubwinMemberRec rec;
    if (a.code != code || !common::TPacketBuilder::ReadRec(a.packet, rec) || rec.tag != tag) return false;
    out = rec;
    return true;
  }, timeoutMs);
}

std::string Pieces(const CoreClient& core, std::uint32_t code, const std::string& tag) {
  std::string json;
  // When the wait ends without the last piece, json keeps the last attempt, which is empty.
  waitFor([&] { return !(json = JoinedPieces(core.Answers(), code, tag)).empty(); });
  return json;
}

}  // namespace quorvan::test
