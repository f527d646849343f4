#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// The 8-byte header of every binary packet: int32 code, int32 param, little-endian. The body
// follows without a length field; its length is fixed by the code.
struct TPacketHeaderRec {
  static constexpr std::size_t kSize = 8;

  std::int32_t code = 0;
  std::int32_t param = 0;

  std::string Encode() const;
  // False when data is not exactly 8 bytes.
  bool Decode(std::string_view data);
  // Reads the header at the front of a packet; false when it holds fewer than 8 bytes.
  static bool Read(std::string_view packet, TPacketHeaderRec& header);
  // The code and param of a packet; 0 when it holds fewer than 8 bytes.
  static std::uint32_t CodeOf(std::string_view packet);
  static std::int32_t ParamOf(std::string_view packet);
};

}  // namespace quorvan::common
