#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// A voice file download for the voice program (MSG_VOI_DOWNLOAD).
// 123 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TVoiceDownloadRec {
  static constexpr std::size_t kSize = 123;

  std::uint8_t kind = 0;             // offset 0: 1 file of a named voice, 2 plain file, 3 a stock voice set
  std::string name;                  // offset 1, ShortString[20]: empty for kind 2
  std::string url;                   // offset 22, ShortString[100]

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TVoiceDownloadRec&) const = default;
};

}  // namespace quorvan::common
