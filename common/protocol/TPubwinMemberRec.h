#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// The billing interface's member answer (MSG_BIL_SEAT_MEMBER_REPLY, MSG_BIL_CARD_REPLY, MSG_BIL_PROTECT_REPLY).
// Holds a password: never log the record or its packet.
// 446 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TPubwinMemberRec {
  static constexpr std::size_t kSize = 446;

  std::string tag;                   // offset 0, ShortString[30]
  std::string queryName;             // offset 31, ShortString[50]: computer name or card number of the query
  std::string seatAddress;           // offset 82, ShortString[50]
  std::string cardNumber;            // offset 133, ShortString[50]
  std::string password;              // offset 184, ShortString[50]
  std::string memberName;            // offset 235, ShortString[100]
  std::string hkid;                  // offset 336, ShortString[100]: member's card code
  std::int32_t score = 0;            // offset 437
  std::uint8_t tempCard = 0;         // offset 441
  std::int32_t kind = 0;             // offset 442: 1 or 2 found; 0 none; -1 lookup could not run

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TPubwinMemberRec&) const = default;
};

}  // namespace quorvan::common
