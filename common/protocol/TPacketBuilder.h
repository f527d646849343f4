#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// Builds whole packets (8-byte header + body) ready to hand to a transport.
class TPacketBuilder {
 public:
  // A header-only packet; a code whose table length is larger gets a zeroed body (an
  // acknowledgement or a probe that carries only the header's values).
  static std::string HeaderOnly(std::uint32_t code, std::int32_t param = 0);

  // Header + body. The body must have the code's table length minus 8 (asserted); should a
  // caller get it wrong anyway, the body is zero-padded or cut to that length, because a
  // packet of the wrong length would break the framing of everything after it on a stream.
  static std::string Make(std::uint32_t code, std::string_view body, std::int32_t param = 0);

  // Header + the encoded record (any body record with Encode()).
  template <typename Rec>
  static std::string MakeRec(std::uint32_t code, const Rec& rec, std::int32_t param = 0) {
    return Make(code, rec.Encode(), param);
  }

  // The core's answer to a seat's handshake: the headers of MSG_CLT_GOODS_CHANGED,
  // MSG_CLT_MOVIES_CHANGED and MSG_CLT_MUSIC_CHANGED (24 bytes). The received handshake
  // header is not echoed in front: the seat does not frame it and would drop the datagram.
  static std::string HandshakeAnswer();

  // The body of a packet (everything after the header), empty when it holds no more than 8 bytes.
  static std::string_view BodyOf(std::string_view packet);

  // Decodes the body of a whole packet into rec; false when the packet is too short or the
  // body has the wrong length.
  template <typename Rec>
  static bool ReadRec(std::string_view packet, Rec& rec) {
    if (packet.size() < kHeaderSize) return false;
    return rec.Decode(packet.substr(kHeaderSize));
  }

 private:
  static constexpr std::size_t kHeaderSize = 8;
};

}  // namespace quorvan::common
