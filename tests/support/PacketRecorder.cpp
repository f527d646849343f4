/*
 * Splits the bytes a fake peer receives into packets with the framer of the watched program kind,
 * and records each packet and each framing violation under one mutex. feed appends to the kept
 * tail and cuts packets until the framer reports it needs more bytes. endStream reports whatever
 * tail is left. Readers copy the lists under the lock, and waitUntil sleeps on a condition
 * variable that feed and endStream notify after releasing it.
 */
#include "support/PacketRecorder.h"

#include "common/protocol/TMessageCodeTable.h"
#include "common/protocol/TPacketFramer.h"
#include "common/protocol/TPacketHeaderRec.h"

#include <chrono>
#include <cstdio>

namespace quorvan::test {

namespace {

// Formats a code as uppercase hex with a 0x prefix for violation messages, such as 6699 as
// "0x1A2B". Sixteen bytes hold the longest form, "0xFFFFFFFF", and its terminator.
std::string hexCode(std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", code);
  return text;
}

}  // namespace

PacketRecorder::PacketRecorder(common::TProgramKind kind) : m_kind(kind) {}

std::vector<RecordedPacket> PacketRecorder::feed(std::string_view bytes) {
  const auto& framer = common::TPacketFramer::ForProgram(m_kind);
  std::vector<RecordedPacket> cut;
  {
    std::lock_guard guard(m_lock);
    // Bytes may arrive split at any point, so the unfinished remainder of earlier calls is joined
    // with the new bytes before probing.
    m_tail.append(bytes);
    for (;;) {
      const auto state = framer.Probe(m_tail);
      if (state == common::FrameState::Incomplete) break;
      if (state == common::FrameState::Unframeable) {
        // The program could not resynchronise either: the rest of the stream is lost.
        m_violations.push_back("unframeable code " + hexCode(common::TPacketHeaderRec::CodeOf(m_tail)) + " with " +
                               std::to_string(m_tail.size()) + " bytes");
        // Clearing discards the held bytes, so the next feed starts probing on fresh bytes only.
        m_tail.clear();
        break;
      }
      std::string packet, rest, codeText;
      // On failure the tail is kept untouched for the next feed or endStream.
      if (!framer.CutOnePacket(m_tail, packet, rest, codeText)) break;
      const std::uint32_t code = common::TPacketHeaderRec::CodeOf(packet);
      // A length mismatch is recorded, but the packet is still kept, so a test can see both.
      if (packet.size() != common::TMessageCodeTable::LengthOf(code))
        m_violations.push_back("packet " + hexCode(code) + " of " + std::to_string(packet.size()) +
                               " bytes, table length " + std::to_string(common::TMessageCodeTable::LengthOf(code)));
      // cut holds only this call's packets, while m_packets accumulates across calls until
      // clearPackets.
      cut.push_back({code, packet});
      m_packets.push_back({code, std::move(packet)});
      m_tail = std::move(rest);
    }
  }
  m_changed.notify_all();
  return cut;
}

void PacketRecorder::endStream() {
  {
    std::lock_guard guard(m_lock);
    if (!m_tail.empty())
      m_violations.push_back("stream ended inside a packet of code " +
                             hexCode(common::TPacketHeaderRec::CodeOf(m_tail)) + " (" + std::to_string(m_tail.size()) +
                             " bytes)");
    // Clearing lets a later stream on this recorder be framed from its first byte.
    m_tail.clear();
  }
  m_changed.notify_all();
}

std::vector<RecordedPacket> PacketRecorder::packets() const {
  std::lock_guard guard(m_lock);
  return m_packets;
}

std::vector<RecordedPacket> PacketRecorder::packetsOf(std::uint32_t code) const {
  std::lock_guard guard(m_lock);
  std::vector<RecordedPacket> out;
  for (const auto& p : m_packets)
    if (p.code == code) out.push_back(p);
  return out;
}

std::size_t PacketRecorder::countOf(std::uint32_t code) const { return packetsOf(code).size(); }

std::vector<std::string> PacketRecorder::violations() const {
  std::lock_guard guard(m_lock);
  return m_violations;
}

void PacketRecorder::clearPackets() {
  std::lock_guard guard(m_lock);
  m_packets.clear();
}

bool PacketRecorder::waitUntil(const std::function<bool(const std::vector<RecordedPacket>&)>& pred,
                               int timeoutMs) const {
  std::unique_lock guard(m_lock);
  // The predicate is checked before waiting and after each wake, and its last value is returned at
  // the timeout. It runs with m_lock held, so it must not call members that lock it again.
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return pred(m_packets); });
}

bool PacketRecorder::waitForCount(std::uint32_t code, std::size_t count, int timeoutMs) const {
  return waitUntil(
      [&](const std::vector<RecordedPacket>& all) {
        std::size_t n = 0;
        for (const auto& p : all) n += p.code == code ? 1 : 0;
        // At least count, so extra packets of the code still satisfy the wait.
        return n >= count;
      },
      timeoutMs);
}

}  // namespace quorvan::test
