#include "common/transport/TStreamFramer.h"

#include "common/protocol/TPacketFramer.h"

namespace quorvan::common {

void TStreamFramer::Feed(std::string chunk, const PacketFn& onPacket, const LostFn& onLost,
                         const StopFn& stopRequested) {
  std::string buffer = std::move(m_tail);
  m_tail.clear();
  if (buffer.empty()) {
    buffer = std::move(chunk);
  } else {
    buffer += chunk;
  }
  while (!(stopRequested && stopRequested())) {
    const FrameState state = m_framer->Probe(buffer);
    std::string packet;
    std::string rest;
    std::string code;
    if (state == FrameState::Complete && m_framer->CutOnePacket(buffer, packet, rest, code)) {
      if (onPacket) onPacket(code, packet);
      buffer = std::move(rest);
      if (buffer.empty()) return;
      continue;
    }
    if (state == FrameState::Incomplete && buffer.size() < m_framer->MaxPacketLength()) {
      // The start of a packet whose rest is still on the way: joined with the next chunk.
      m_tail = std::move(buffer);
      return;
    }
    if (onLost) onLost(buffer);
    return;
  }
}

void TStreamFramer::Close(const LostFn& onLost) {
  const std::string lost = std::move(m_tail);
  m_tail.clear();
  if (!lost.empty() && onLost) onLost(lost);
}

}  // namespace quorvan::common
