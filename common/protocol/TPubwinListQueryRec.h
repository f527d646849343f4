#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// A list query to the billing interface; the answer comes in TPubwinChunkRec pieces.
// 39 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TPubwinListQueryRec {
  static constexpr std::size_t kSize = 39;

  std::string tag;                   // offset 0, ShortString[30]: echoed in every piece of the answer
  std::int32_t first = 0;            // offset 31
  std::int32_t second = 0;           // offset 35

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TPubwinListQueryRec&) const = default;
};

}  // namespace quorvan::common
