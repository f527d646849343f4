/*
 * Lays out a call row field by field. callType is one byte at 82, so count's two bytes occupy 83
 * and 84. The last field, answeredBy at 1166, spans 51 bytes and ends the 1217-byte body.
 */
#include "common/protocol/TCallInfoRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TCallInfoRec::Encode() const {
  TBodyWriter w(kSize);
  w.ShortString(0, 40, callId);
  w.ShortString(41, 40, cardNumber);
  w.Byte(82, callType);
  w.Int16(83, count);
  // callText is a char[1001] with no length byte, so it covers 85 to 1085 and computerName starts
  // at 1086. seatAddress at 1137 spans 21 bytes, which is why callTime starts at 1158.
  w.Chars(85, 1001, callText);
  w.ShortString(1086, 50, computerName);
  w.ShortString(1137, 20, seatAddress);
  w.Int32(1158, callTime);
  w.Int32(1162, status);
  w.ShortString(1166, 50, answeredBy);
  return w.Take();
}

bool TCallInfoRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  callId = r.ShortString(0, 40);
  cardNumber = r.ShortString(41, 40);
  callType = r.Byte(82);
  count = r.Int16(83);
  callText = r.Chars(85, 1001);
  computerName = r.ShortString(1086, 50);
  seatAddress = r.ShortString(1137, 20);
  callTime = r.Int32(1158);
  status = r.Int32(1162);
  answeredBy = r.ShortString(1166, 50);
  return true;
}

}  // namespace quorvan::common
