#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// The voice program's idle report (MSG_VOI_IDLE); the core does not read it.
// 8 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TVoiceIdleRec {
  static constexpr std::size_t kSize = 8;

  std::int32_t idleSeconds = 0;      // offset 0
  std::int32_t reserved = 0;         // offset 4: 0

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TVoiceIdleRec&) const = default;
};

}  // namespace quorvan::common
