#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// A newer program version that the core serves over HTTP
// (MSG_CON_UPDATE_INFO, MSG_VOI_UPDATE_INFO, MSG_BIL_UPDATE_INFO).
// 117 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TUpdateNoticeRec {
  static constexpr std::size_t kSize = 117;

  std::string version;               // offset 0, ShortString[30]: "2.4.1.0"
  std::int32_t httpPort = 0;         // offset 31: the core's ServerHttpPort
  std::string urlPath;               // offset 35, ShortString[50]: "getupdate/updateexe/"
  std::string fileName;              // offset 86, ShortString[30]: archive file name

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TUpdateNoticeRec&) const = default;
};

}  // namespace quorvan::common
