#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// A call for service or goods order (MSG_CON_CALL_NEW, MSG_CON_CALL_LIST).
// 1217 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TCallInfoRec {
  static constexpr std::size_t kSize = 1217;

  std::string callId;                // offset 0, ShortString[40]: GUID text
  std::string cardNumber;            // offset 41, ShortString[40]: the seat's client key
  std::uint8_t callType = 0;         // offset 82: 1 service staff, 2 network staff, 3 technician, 4 custom text, 5 goods order
  std::int16_t count = 0;            // offset 83: count sent with the call, or the stored Call_IsReturn in list rows
  std::string callText;              // offset 85, char[1001]: empty for types 1 to 3
  std::string computerName;          // offset 1086, ShortString[50]
  std::string seatAddress;           // offset 1137, ShortString[20]
  std::int32_t callTime = 0;         // offset 1158
  std::int32_t status = 0;           // offset 1162: 0 new; 1 answered
  std::string answeredBy;            // offset 1166, ShortString[50]: computer of the console that answered

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TCallInfoRec&) const = default;
};

}  // namespace quorvan::common
