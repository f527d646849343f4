/*
 * Writes and reads the 160-byte luck-user body at fixed offsets; Decode rejects any other length
 * before touching a field.
 */
#include "common/protocol/TLuckUserRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TLuckUserRec::Encode() const {
  TBodyWriter w(kSize);
  w.Int32(0, kind);
  w.ShortString(4, 50, rechargeId);
  w.ShortString(55, 100, certificate);
  // The offsets chain with each ShortString[n] taking n+1 bytes: 4+51=55, then 55+101=156, and the
  // int32 ends at 160.
  w.Int32(156, luckPoints);
  return w.Take();
}

bool TLuckUserRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  kind = r.Int32(0);
  rechargeId = r.ShortString(4, 50);
  certificate = r.ShortString(55, 100);
  luckPoints = r.Int32(156);
  return true;
}

}  // namespace quorvan::common
