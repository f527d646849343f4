/*
 * Two little-endian Int32 fields at offsets 0 and 4 fill the 8-byte body. Decode reads them only
 * after the length check, so a short body never reaches the reader.
 */
#include "common/protocol/TDrawLevelRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TDrawLevelRec::Encode() const {
  TBodyWriter w(kSize);
  w.Int32(0, prizeLevel);
  w.Int32(4, remaining);
  return w.Take();
}

bool TDrawLevelRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  prizeLevel = r.Int32(0);
  remaining = r.Int32(4);
  return true;
}

}  // namespace quorvan::common
