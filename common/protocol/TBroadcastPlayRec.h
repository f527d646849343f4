#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// A console's request to play a broadcast (MSG_CON_BROADCAST_PLAY).
// 203 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TBroadcastPlayRec {
  static constexpr std::size_t kSize = 203;

  std::uint8_t volume = 0;           // offset 0: the console's choice; the core uses its own broadcast volume
  std::string voiceFile;             // offset 1, ShortString[100]
  std::string backgroundFile;        // offset 102, ShortString[100]: empty for none

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TBroadcastPlayRec&) const = default;
};

}  // namespace quorvan::common
