/*
 * Maps a seat notice to its fixed 516-byte body: a 4-byte kind, then the text in two
 * ShortString[255] pieces of 256 bytes each (4 + 2 × 256 = 516).
 */
#include "common/protocol/TSeatNoticeRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TSeatNoticeRec::Encode() const {
  TBodyWriter w(kSize);
  w.Int32(0, kind);
  w.Pieces(4, 2, text);
  return w.Take();
}

bool TSeatNoticeRec::Decode(std::string_view body) {
  // Both fields are assigned only after this check passes.
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  kind = r.Int32(0);
  text = r.Pieces(4, 2);
  return true;
}

}  // namespace quorvan::common
