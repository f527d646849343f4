#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// A notice or result text for a seat (MSG_CLT_NOTICE, MSG_CLT_BIND_CARD_REPLY, MSG_CLT_SECKILL_NOTICE).
// 516 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TSeatNoticeRec {
  static constexpr std::size_t kSize = 516;

  std::int32_t kind = 0;             // offset 0: kind or result
  std::string text;                  // offset 4, 2 x ShortString[255]: up to 510 bytes in two pieces

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TSeatNoticeRec&) const = default;
};

}  // namespace quorvan::common
