/*
 * Encodes and reads the 8-byte packet header as two little-endian 32-bit words; the signed fields
 * pass through unsigned casts so their bit patterns survive, and param -1 is stored as FF FF FF
 * FF.
 */
#include "common/protocol/TPacketHeaderRec.h"

#include "common/protocol/ByteOrder.h"

namespace quorvan::common {

std::string TPacketHeaderRec::Encode() const {
  std::string out(kSize, '\0');
  StoreLe32(out, 0, static_cast<std::uint32_t>(code));
  StoreLe32(out, 4, static_cast<std::uint32_t>(param));
  return out;
}

bool TPacketHeaderRec::Decode(std::string_view data) {
  if (data.size() != kSize) return false;
  // Decode demands exactly 8 bytes, while Read accepts a longer packet and reads only its front.
  return Read(data, *this);
}

bool TPacketHeaderRec::Read(std::string_view packet, TPacketHeaderRec& header) {
  if (packet.size() < kSize) return false;
  header.code = static_cast<std::int32_t>(LoadLe32(packet, 0));
  header.param = static_cast<std::int32_t>(LoadLe32(packet, 4));
  return true;
}

std::uint32_t TPacketHeaderRec::CodeOf(std::string_view packet) {
  return packet.size() < kSize ? 0 : LoadLe32(packet, 0);
}

std::int32_t TPacketHeaderRec::ParamOf(std::string_view packet) {
  return packet.size() < kSize ? 0 : static_cast<std::int32_t>(LoadLe32(packet, 4));
}

}  // namespace quorvan::common
