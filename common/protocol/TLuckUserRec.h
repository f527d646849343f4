#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// A luck-point recharge for a seat (MSG_CLT_LUCK_USER).
// 160 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TLuckUserRec {
  static constexpr std::size_t kSize = 160;

  std::int32_t kind = 0;             // offset 0: 3
  std::string rechargeId;            // offset 4, ShortString[50]
  std::string certificate;           // offset 55, ShortString[100]: the recharge's certificate number
  std::int32_t luckPoints = 0;       // offset 156

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TLuckUserRec&) const = default;
};

}  // namespace quorvan::common
