/*
 * Maps a song move to its 9-byte body: two 4-byte ids at offsets 0 and 4, then the placement byte
 * at 8 (4 + 4 + 1 = 9).
 */
#include "common/protocol/TSongStateRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TSongStateRec::Encode() const {
  TBodyWriter w(kSize);
  w.Int32(0, rowId);
  w.Int32(4, targetId);
  w.Byte(8, placement);
  return w.Take();
}

bool TSongStateRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  rowId = r.Int32(0);
  targetId = r.Int32(4);
  // The placement byte is kept as read, not narrowed to the value 1 or another.
  placement = r.Byte(8);
  return true;
}

}  // namespace quorvan::common
