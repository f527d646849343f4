#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// One queued song request (MSG_CON_SONG_ADD).
// 184 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TSongRowRec {
  static constexpr std::size_t kSize = 184;

  std::string requestId;             // offset 0, ShortString[30]: prefix "CMT"
  std::int32_t createTime = 0;       // offset 31
  std::string computerName;          // offset 35, ShortString[20]
  std::string seatAddress;           // offset 56, ShortString[20]
  std::string songName;              // offset 77, ShortString[50]
  std::string singer;                // offset 128, ShortString[20]
  std::int32_t songSeconds = 0;      // offset 149
  std::string previousId;            // offset 153, ShortString[30]: request just before this one; empty for the first

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TSongRowRec&) const = default;
};

}  // namespace quorvan::common
