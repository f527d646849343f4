#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Little-endian integers at byte offsets of a packet, independent of the host's order and
// of any struct layout.
namespace quorvan::common {

inline std::uint32_t LoadLe32(std::string_view data, std::size_t offset) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[offset + i]);
  return v;
}

inline std::uint16_t LoadLe16(std::string_view data, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[offset]) |
                                    (static_cast<unsigned char>(data[offset + 1]) << 8));
}

inline void StoreLe32(std::string& data, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) data[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void StoreLe16(std::string& data, std::size_t offset, std::uint16_t v) {
  data[offset] = static_cast<char>(v & 0xFF);
  data[offset + 1] = static_cast<char>((v >> 8) & 0xFF);
}

}  // namespace quorvan::common
