#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// A console's reply to a seat's call or goods order (MSG_CLT_CALL_REPLY, MSG_CLT_GOODS_REPLY).
// 205 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TCallReplyRec {
  static constexpr std::size_t kSize = 205;

  std::int32_t time = 0;             // offset 0: Unix seconds (local clock minus 28800)
  std::string text;                  // offset 4, ShortString[200]

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TCallReplyRec&) const = default;
};

}  // namespace quorvan::common
