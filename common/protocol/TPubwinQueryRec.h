#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// A member query to the billing interface (MSG_BIL_SEAT_MEMBER_QUERY, MSG_BIL_CARD_QUERY, MSG_BIL_PROTECT_QUERY).
// 113 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TPubwinQueryRec {
  static constexpr std::size_t kSize = 113;

  std::string tag;                   // offset 0, ShortString[30]: "VPC" identifier echoed in the answer
  std::string name;                  // offset 31, ShortString[50]: computer name, or card number for a card query
  std::string seatAddress;           // offset 82, ShortString[30]

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TPubwinQueryRec&) const = default;
};

}  // namespace quorvan::common
