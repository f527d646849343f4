#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvan::common {

// The body of a reserved code that nobody writes or reads: N bytes kept as they came.
template <std::size_t N>
struct TReservedRec {
  static constexpr std::size_t kSize = N;

  std::string bytes = std::string(N, '\0');

  std::string Encode() const {
    std::string out = bytes;
    out.resize(N, '\0');
    return out;
  }
  bool Decode(std::string_view body) {
    if (body.size() != kSize) return false;
    bytes.assign(body);
    return true;
  }
  bool operator==(const TReservedRec&) const = default;
};

}  // namespace quorvan::common
