#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

// A body that is one ShortString[N]: a computer name, an identifier, or a JSON text in a
// ShortString[255]. A longer text is cut to N GBK bytes on a character boundary.
template <std::size_t N>
struct TShortTextRec {
  static_assert(N >= 1 && N <= 255);
  static constexpr std::size_t kSize = N + 1;

  std::string text;

  std::string Encode() const {
    TBodyWriter w(kSize);
    w.ShortString(0, N, text);
    return w.Take();
  }
  bool Decode(std::string_view body) {
    if (body.size() != kSize) return false;
    text = TBodyReader(body).ShortString(0, N);
    return true;
  }
  bool operator==(const TShortTextRec&) const = default;
};

}  // namespace quorvan::common
