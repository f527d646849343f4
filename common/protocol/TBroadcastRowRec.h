#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// One prepared broadcast (MSG_CON_BROADCAST_LIST).
// 409 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TBroadcastRowRec {
  static constexpr std::size_t kSize = 409;

  std::int32_t broadcastThemeId = 0; // offset 0
  std::string name;                  // offset 4, ShortString[100]
  std::string voiceFile;             // offset 105, ShortString[100]: voice_id + "\" + url, or url alone
  std::string voiceName;             // offset 206, ShortString[50]
  std::string bgMusicId;             // offset 257, ShortString[100]
  std::string bgMusicName;           // offset 358, ShortString[50]

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TBroadcastRowRec&) const = default;
};

}  // namespace quorvan::common
