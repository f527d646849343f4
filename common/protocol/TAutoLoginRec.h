#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// Member log-in handed to a seat (MSG_CLT_AUTO_LOGIN).
// 671 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TAutoLoginRec {
  static constexpr std::size_t kSize = 671;

  std::string cardNumber;            // offset 0, ShortString[50]
  std::string hkid;                  // offset 51, ShortString[100]: member's card code
  std::int32_t reserved = 0;         // offset 152: always 0
  std::uint8_t tempCard = 0;         // offset 156: temporary-card flag of the billing answer
  std::uint8_t kindIsOne = 0;        // offset 157: 1 when the billing answer's kind is 1
  std::uint8_t tempCardBind = 0;     // offset 158: 1 when TEMP_CARD_BIND is 2
  std::string loginText;             // offset 159, 2 x ShortString[255]: up to 510 bytes in two pieces

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TAutoLoginRec&) const = default;
};

}  // namespace quorvan::common
