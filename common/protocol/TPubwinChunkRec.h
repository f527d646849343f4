#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// One piece of a billing interface list answer. The piece holds raw GBK bytes: a text is
// whole only once all pieces are joined (TextPieces::JoinToUtf8).
// 292 bytes, packed, little-endian.
struct TPubwinChunkRec {
  static constexpr std::size_t kSize = 292;

  std::string tag;                   // offset 0, ShortString[30]: tag of the query
  std::int32_t pieceNumber = 0;      // offset 31: from 1
  std::uint8_t flag = 0;             // offset 35: 0 more follow, 1 last, 2 failed
  std::string pieceGbk;              // offset 36, ShortString[255], GBK: GBK bytes of the answer's JSON text

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TPubwinChunkRec&) const = default;
};

}  // namespace quorvan::common
