#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvan::common {

// Idle random music switch (MSG_CON_SET_AUTO_MUSIC, MSG_CON_AUTO_MUSIC).
// 2 bytes, packed, little-endian; texts are UTF-8 here and GBK on the wire.
struct TAutoMusicRec {
  static constexpr std::size_t kSize = 2;

  std::uint8_t autoMusic = 0;        // offset 0: 1 on, 0 off
  std::uint8_t flag = 0;             // offset 1: 1 in the state pushed on connect; echoed in answers

  std::string Encode() const;
  // False (the record unchanged) when body is not kSize bytes.
  bool Decode(std::string_view body);
  bool operator==(const TAutoMusicRec&) const = default;
};

}  // namespace quorvan::common
