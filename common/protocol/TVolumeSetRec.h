#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// Volumes 0..100 (MSG_CON_VOLUMES, MSG_CON_SET_VOLUMES, MSG_VOI_SET_VOLUMES, MSG_VOI_VOLUMES).
// 4 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TVolumeSetRec {
  static constexpr std::size_t kSize = 4;

  std::uint8_t callVolume = 0;       // offset 0
  std::uint8_t broadcastVolume = 0;  // offset 1
  std::uint8_t backgroundVolume = 0; // offset 2: derived from the broadcast volume
  std::uint8_t musicVolume = 0;      // offset 3

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TVolumeSetRec&) const = default;
};

}  // namespace quorvan::common
