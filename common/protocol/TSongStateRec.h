#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// Moves a song row (MSG_CON_SONG_STATE); the core never sends it.
// 9 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TSongStateRec {
  static constexpr std::size_t kSize = 9;

  std::int32_t rowId = 0;            // offset 0
  std::int32_t targetId = 0;         // offset 4
  std::uint8_t placement = 0;        // offset 8: 1 before, other after

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TSongStateRec&) const = default;
};

}  // namespace quorvan::common
