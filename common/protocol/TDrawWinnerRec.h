#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// A prize-draw winner (MSG_CLT_DRAW_RESULT, MSG_CON_DRAW_WINNER).
// 129 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TDrawWinnerRec {
  static constexpr std::size_t kSize = 129;

  std::int32_t taskId = 0;           // offset 0
  std::int32_t drawTime = 0;         // offset 4
  std::int32_t prizeLevel = 0;       // offset 8
  std::string prizeName;             // offset 12, ShortString[50]
  std::string seatName;              // offset 63, ShortString[30]
  std::string cardNumber;            // offset 94, ShortString[30]
  std::int32_t levelComplete = 0;    // offset 125

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TDrawWinnerRec&) const = default;
};

}  // namespace quorvan::common
