/*
 * Writes and reads the 281-byte go-to-address body at fixed offsets; Encode and Decode mirror each
 * other field for field.
 */
#include "common/protocol/TGotoUrlRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TGotoUrlRec::Encode() const {
  TBodyWriter w(kSize);
  w.ShortString(0, 20, version);
  w.Int32(21, releaseDate);
  // Each ShortString[n] spans n+1 bytes: version covers 0 to 20, the int32 covers 21 to 24, and
  // address starts at 25 and ends at kSize 281.
  w.ShortString(25, 255, address);
  return w.Take();
}

bool TGotoUrlRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  version = r.ShortString(0, 20);
  releaseDate = r.Int32(21);
  address = r.ShortString(25, 255);
  return true;
}

}  // namespace quorvan::common
