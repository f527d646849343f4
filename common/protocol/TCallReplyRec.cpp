/*
 * Encodes a 4-byte time, then a ShortString[200] at offset 4 that spans 201 bytes and ends the
 * 205-byte body. Decode leaves the record untouched on any other length.
 */
#include "common/protocol/TCallReplyRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TCallReplyRec::Encode() const {
  TBodyWriter w(kSize);
  w.Int32(0, time);
  w.ShortString(4, 200, text);
  return w.Take();
}

bool TCallReplyRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  time = r.Int32(0);
  text = r.ShortString(4, 200);
  return true;
}

}  // namespace quorvan::common
