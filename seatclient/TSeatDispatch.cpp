/*
 * Maps datagram codes to handlers and calls the one a transport code text names.
 */
#include "seatclient/TSeatDispatch.h"

#include "common/protocol/TPacketFramer.h"

#include <cstring>

namespace quorvan::seat {

void TSeatDispatch::On(std::uint32_t code, Handler handler) { m_handlers[code] = std::move(handler); }

bool TSeatDispatch::Dispatch(const std::string& codeText, const std::string& packet) const {
  const auto found = m_handlers.find(common::TPacketFramer::CodeFromText(codeText));
  // A code stored with an empty handler counts as unhandled here, although Handles reports it.
  if (found == m_handlers.end() || !found->second) return false;
  std::int32_t param = 0;
  // Packets under 8 bytes pass param 0.
  if (packet.size() >= 8) std::memcpy(&param, packet.data() + 4, sizeof param);
  found->second(param, packet);
  return true;
}

}  // namespace quorvan::seat
