/*
 * Assembles packets from an encoded TPacketHeaderRec and a body, using the code table's total
 * length to zero-fill or trim the body to its framed length.
 */
#include "common/protocol/TPacketBuilder.h"

#include <cassert>

#include "common/protocol/MessageCodes.h"
#include "common/protocol/TMessageCodeTable.h"
#include "common/protocol/TPacketHeaderRec.h"

namespace quorvan::common {

std::string TPacketBuilder::HeaderOnly(std::uint32_t code, std::int32_t param) {
  const std::size_t length = TMessageCodeTable::LengthOf(code);
  // MSG_CON_DRAW_RUN, at 16 bytes, gets an 8-byte zero body; an 8-byte code or an unknown one
  // (length 0) gets none, which leaves an 8-byte packet.
  return Make(code, std::string(length > TPacketHeaderRec::kSize ? length - TPacketHeaderRec::kSize : 0, '\0'), param);
}

std::string TPacketBuilder::Make(std::uint32_t code, std::string_view body, std::int32_t param) {
  TPacketHeaderRec header;
  header.code = static_cast<std::int32_t>(code);
  header.param = param;
  std::string packet = header.Encode();
  packet.append(body);
  const std::size_t length = TMessageCodeTable::LengthOf(code);
  // The assert works only in debug builds; otherwise the resize below enforces the length, and an
  // unknown code passes its body through unchanged.
  assert(length == 0 || length == packet.size());
  if (length != 0) packet.resize(length, '\0');
  return packet;
}

std::string TPacketBuilder::HandshakeAnswer() {
  // All three codes have a table length of 8, so the answer is three bare headers with param 0.
  return HeaderOnly(MSG_CLT_GOODS_CHANGED) + HeaderOnly(MSG_CLT_MOVIES_CHANGED) +
         HeaderOnly(MSG_CLT_MUSIC_CHANGED);
}

std::string_view TPacketBuilder::BodyOf(std::string_view packet) {
  // The result views the caller's packet and must not outlive it.
  return packet.size() <= kHeaderSize ? std::string_view{} : packet.substr(kHeaderSize);
}

}  // namespace quorvan::common
