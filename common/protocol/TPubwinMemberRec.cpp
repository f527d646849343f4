/*
 * Writes and reads the 446-byte member answer at fixed offsets; Decode rejects any other length
 * before touching a field.
 */
#include "common/protocol/TPubwinMemberRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TPubwinMemberRec::Encode() const {
  TBodyWriter w(kSize);
  w.ShortString(0, 30, tag);
  w.ShortString(31, 50, queryName);
  w.ShortString(82, 50, seatAddress);
  w.ShortString(133, 50, cardNumber);
  w.ShortString(184, 50, password);
  w.ShortString(235, 100, memberName);
  w.ShortString(336, 100, hkid);
  w.Int32(437, score);
  // The seven ShortStrings chain by n+1 bytes (0, 31, 82, 133, 184, 235, 336); score fills 437 to
  // 440, tempCard is the single byte 441, and kind fills 442 to 445, ending at 446.
  w.Byte(441, tempCard);
  w.Int32(442, kind);
  return w.Take();
}

bool TPubwinMemberRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  tag = r.ShortString(0, 30);
  queryName = r.ShortString(31, 50);
  seatAddress = r.ShortString(82, 50);
  cardNumber = r.ShortString(133, 50);
  password = r.ShortString(184, 50);
  memberName = r.ShortString(235, 100);
  hkid = r.ShortString(336, 100);
  score = r.Int32(437);
  tempCard = r.Byte(441);
  kind = r.Int32(442);
  return true;
}

}  // namespace quorvan::common
