#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// A go-to-address notice for consoles (MSG_CON_GOTO_URL); the core never sends it.
// 281 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TGotoUrlRec {
  static constexpr std::size_t kSize = 281;

  std::string version;               // offset 0, ShortString[20]
  std::int32_t releaseDate = 0;      // offset 21
  std::string address;               // offset 25, ShortString[255]

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TGotoUrlRec&) const = default;
};

}  // namespace quorvan::common
