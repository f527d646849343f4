/*
 * Writes the volume byte, then two ShortString[100] fields of 101 bytes each. The second starts at
 * 1 + 101 = 102 and ends at byte 202, the last byte of the 203-byte body.
 */
#include "common/protocol/TBroadcastPlayRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TBroadcastPlayRec::Encode() const {
  TBodyWriter w(kSize);
  w.Byte(0, volume);
  w.ShortString(1, 100, voiceFile);
  w.ShortString(102, 100, backgroundFile);
  return w.Take();
}

bool TBroadcastPlayRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  volume = r.Byte(0);
  voiceFile = r.ShortString(1, 100);
  backgroundFile = r.ShortString(102, 100);
  return true;
}

}  // namespace quorvan::common
