#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// One announcement for the voice program (MSG_VOI_PLAY); the voice program queues it as is.
// 1868 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TVoicePlayRec {
  static constexpr std::size_t kSize = 1868;

  std::string id;                    // offset 0, ShortString[30]: unique identifier; its prefix tells the kind
  std::uint8_t playPriority = 0;     // offset 31: smaller plays first
  std::uint8_t playType = 0;         // offset 32: 1 call, 2 song, 3 broadcast
  std::uint8_t isBreak = 0;          // offset 33: 1 = may be interrupted
  std::uint8_t volume = 0;           // offset 34
  std::uint8_t backgroundVolume = 0; // offset 35
  std::string bindId;                // offset 36, ShortString[30]: entry that must play together with this one
  std::string playInfo;              // offset 67, char[1801]: groups of four comma-separated fields

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TVoicePlayRec&) const = default;
};

}  // namespace quorvan::common
