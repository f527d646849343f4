#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// A text-to-speech job for the voice program (MSG_VOI_TTS).
// 1032 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TVoiceTtsRec {
  static constexpr std::size_t kSize = 1032;

  std::string id;                    // offset 0, ShortString[30]: job ID
  std::string text;                  // offset 31, char[1001]

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TVoiceTtsRec&) const = default;
};

}  // namespace quorvan::common
