#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// The prize level being drawn (MSG_CON_DRAW_RUN).
// 8 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TDrawLevelRec {
  static constexpr std::size_t kSize = 8;

  std::int32_t prizeLevel = 0;       // offset 0
  std::int32_t remaining = 0;        // offset 4: winners still to draw in it

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TDrawLevelRec&) const = default;
};

}  // namespace quorvan::common
