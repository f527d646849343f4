#include "common/transport/TStreamFramer.h"

#include "common/protocol/TPacketFramer.h"

#include <string_view>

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
  // Walked with a view: cutting must not copy the whole remainder once for every packet.
  std::string_view left = buffer;
  while (!left.empty() && !(stopRequested && stopRequested())) {
    const FrameState state = m_framer->Probe(left);
    std::string packet;
    std::string rest;
    std::string code;
    // Bounded to the longest packet, so the rest handed back stays small.
    if (state == FrameState::Complete &&
        m_framer->CutOnePacket(left.substr(0, m_framer->MaxPacketLength()), packet, rest, code)) {
      left.remove_prefix(packet.size());
      if (onPacket) onPacket(code, packet);
      continue;
    }
    if (state == FrameState::Incomplete && left.size() < m_framer->MaxPacketLength()) {
      // The start of a packet whose rest is still on the way: joined with the next chunk.
      m_tail = std::string(left);
      return;
    }
    if (onLost) onLost(std::string(left));
    return;
  }
}

void TStreamFramer::Close(const LostFn& onLost) {
  const std::string lost = std::move(m_tail);
  m_tail.clear();
  if (!lost.empty() && onLost) onLost(lost);
}

}  // namespace quorvan::common
