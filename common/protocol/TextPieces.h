#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::common {

// Text bytes of one ShortString[255] piece; texts longer than that travel as consecutive pieces.
inline constexpr std::size_t kPieceTextBytes = 255;

// Splitting a GBK text into pieces and joining pieces again.
class TextPieces {
 public:
  // Pieces of at most maxBytes each, every cut on a character boundary; empty for an empty text.
  static std::vector<std::string> SplitGbk(std::string_view gbk, std::size_t maxBytes = kPieceTextBytes);
  // The pieces' GBK bytes joined in order, as UTF-8. A double-byte character split between two
  // pieces by another writer is whole again once joined.
  static std::string JoinToUtf8(const std::vector<std::string>& gbkPieces);
};

}  // namespace quorvan::common
