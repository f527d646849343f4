/*
 * Writes and reads the 39-byte list query: a ShortString[30] tag spanning 0 to 30, then two int32
 * values at 31 and 35 that end at 39.
 */
#include "common/protocol/TPubwinListQueryRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TPubwinListQueryRec::Encode() const {
  TBodyWriter w(kSize);
  w.ShortString(0, 30, tag);
  w.Int32(31, first);
  w.Int32(35, second);
  return w.Take();
}

bool TPubwinListQueryRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  tag = r.ShortString(0, 30);
  first = r.Int32(31);
  second = r.Int32(35);
  return true;
}

}  // namespace quorvan::common
