#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// An announcement or speech job by its ID (MSG_VOI_PLAY_DONE, MSG_VOI_STOP, MSG_VOI_TTS_DONE).
// 32 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TVoiceIdRec {
  static constexpr std::size_t kSize = 32;

  std::string id;                    // offset 0, ShortString[30]
  std::uint8_t kind = 0;             // offset 31: PLAY_DONE: play type; STOP: 2 = skip a song; TTS_DONE: 1 = converted

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TVoiceIdRec&) const = default;
};

}  // namespace quorvan::common
