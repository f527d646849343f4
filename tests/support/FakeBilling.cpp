/*
 * Plays the billing interface for the core. The TcpPeerListener is given the recorder m_received
 * and a callback to handle(), which answers the three member-query codes from the script in
 * m_answers. SetAnswer writes that script under m_lock from the test thread while handle() reads
 * it from the listener's thread. Scripted answers, link states and any test packet all go out
 * through Send(). Asked() and WaitForPacket() read the recorder, so a test can check what the core
 * asked and answer list queries by hand.
 */
#include "support/FakeBilling.h"

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TPacketBuilder.h"
#include "common/protocol/TPubwinChunkRec.h"
#include "common/protocol/TPubwinListQueryRec.h"
#include "common/protocol/TPubwinQueryRec.h"
#include "support/WaitFor.h"

namespace quorvan::test {

FakeBilling::FakeBilling() : m_listener(m_received, [this](const RecordedPacket& packet) { handle(packet); }) {}

FakeBilling::~FakeBilling() { Stop(); }

bool FakeBilling::Listen(std::uint16_t port) { return m_listener.Listen(port); }

void FakeBilling::Stop() { m_listener.Stop(); }

bool FakeBilling::WaitForConnection(int timeoutMs) const {
  return waitFor([this] { return connected(); }, timeoutMs);
}

void FakeBilling::DropConnection() { m_listener.drop(); }

void FakeBilling::SetAnswer(std::uint32_t queryCode, const std::string& name, const common::TPubwinMemberRec& member) {
  std::lock_guard guard(m_lock);
  // A second script for the same code and name replaces the first.
  m_answers[{queryCode, name}] = member;
}

bool FakeBilling::Send(const std::string& packet) { return m_listener.send(packet); }

bool FakeBilling::SendLinkState(std::int32_t param) {
  return Send(common::TPacketBuilder::HeaderOnly(common::MSG_BIL_LINK_STATE, param));
}

bool FakeBilling::AnswerListQuery(std::uint32_t queryCode, std::uint32_t chunkCode, const std::string& json,
                                  int timeoutMs) {
  RecordedPacket query;
  // WaitForPacket returns the earliest packet of the code, so calling this again answers that same
  // query again.
  if (!WaitForPacket(queryCode, query, timeoutMs)) return false;
  common::TPubwinListQueryRec q;
  // A query whose body cannot be read gets no answer.
  if (!common::TPacketBuilder::ReadRec(query.bytes, q)) return false;
  common::TPubwinChunkRec chunk;
  chunk.tag = q.tag;
  chunk.pieceNumber = 1;
  chunk.flag = 1;
  chunk.pieceGbk = json;
  return Send(common::TPacketBuilder::MakeRec(chunkCode, chunk));
}

void FakeBilling::handle(const RecordedPacket& p) {
  // Any other packet is only recorded.
  if (p.code != common::MSG_BIL_SEAT_MEMBER_QUERY && p.code != common::MSG_BIL_CARD_QUERY &&
      p.code != common::MSG_BIL_PROTECT_QUERY)
    return;
  common::TPubwinQueryRec query;
  // An unreadable query body gets no answer.
  if (!common::TPacketBuilder::ReadRec(p.bytes, query)) return;
  // With no script for the code and name, the default-constructed record is sent.
  common::TPubwinMemberRec answer;
  {
    std::lock_guard guard(m_lock);
    const auto it = m_answers.find({p.code, query.name});
    // The record is copied under the lock, so the send below happens outside it.
    if (it != m_answers.end()) answer = it->second;
  }
  answer.tag = query.tag;
  answer.queryName = query.name;
  answer.seatAddress = query.seatAddress;
  // Each answer code is its query's code plus one.
  Send(common::TPacketBuilder::MakeRec(p.code + 1, answer));
}

std::vector<common::TPubwinQueryRec> FakeBilling::Asked(std::uint32_t queryCode) const {
  std::vector<common::TPubwinQueryRec> named;
  for (const auto& p : m_received.packetsOf(queryCode)) {
    common::TPubwinQueryRec query;
    // Queries with an empty name are left out.
    if (common::TPacketBuilder::ReadRec(p.bytes, query) && !query.name.empty()) named.push_back(query);
  }
  return named;
}

bool FakeBilling::WaitForPacket(std::uint32_t code, RecordedPacket& out, int timeoutMs) const {
  return waitFor(
      [&] {
        // front() is the earliest packet of the code, so repeated waits return the same packet.
        const auto found = m_received.packetsOf(code);
        if (found.empty()) return false;
        out = found.front();
        return true;
      },
      timeoutMs);
}

}  // namespace quorvan::test
