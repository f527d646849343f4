/*
 * Writes and reads a query of tag, name and seat address; its ShortStrings span 31, 51 and 31
 * bytes, so the body ends at 113, which with the 8-byte header gives 121, the table length of
 * MSG_BIL_SEAT_MEMBER_QUERY.
 */
#include "common/protocol/TPubwinQueryRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TPubwinQueryRec::Encode() const {
  TBodyWriter w(kSize);
  w.ShortString(0, 30, tag);
  w.ShortString(31, 50, name);
  w.ShortString(82, 30, seatAddress);
  return w.Take();
}

bool TPubwinQueryRec::Decode(std::string_view body) {
  // A body of any other length is rejected before a field changes.
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  tag = r.ShortString(0, 30);
  name = r.ShortString(31, 50);
  seatAddress = r.ShortString(82, 30);
  return true;
}

}  // namespace quorvan::common
