#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"
#include "common/protocol/TextPieces.h"

namespace quorvan::common {

// A body of `Pieces` consecutive ShortString[255] fields whose texts, joined in order, form
// one text (hardware and status reports, letters, console notices).
template <std::size_t Pieces>
struct TPiecedTextRec {
  static_assert(Pieces >= 1);
  static constexpr std::size_t kSize = Pieces * (kPieceTextBytes + 1);

  std::string text;

  std::string Encode() const {
    TBodyWriter w(kSize);
    w.Pieces(0, Pieces, text);
    return w.Take();
  }
  bool Decode(std::string_view body) {
    if (body.size() != kSize) return false;
    text = TBodyReader(body).Pieces(0, Pieces);
    return true;
  }
  bool operator==(const TPiecedTextRec&) const = default;
};

}  // namespace quorvan::common
