#include "common/protocol/TextPieces.h"

#include "platform/TextCodec.h"

namespace quorvan::common {

std::vector<std::string> TextPieces::SplitGbk(std::string_view gbk, std::size_t maxBytes) {
  std::vector<std::string> pieces;
  if (maxBytes == 0) return pieces;
  while (!gbk.empty()) {
    std::string piece = platform::CutGbk(gbk, maxBytes);
    // A one-byte limit cannot hold a double-byte character: take the byte rather than loop.
    if (piece.empty()) piece = std::string(gbk.substr(0, 1));
    gbk.remove_prefix(piece.size());
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::string TextPieces::JoinToUtf8(const std::vector<std::string>& gbkPieces) {
  std::string joined;
  for (const std::string& piece : gbkPieces) joined += piece;
  return platform::GbkToUtf8(joined);
}

}  // namespace quorvan::common
