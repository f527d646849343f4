/*
 * Maps one announcement to its 1868-byte body: a ShortString[30] id (31 bytes), five single-byte
 * settings at 31 to 35, another ShortString[30] at 36 (36 + 31 = 67), and a fixed char[1801] play
 * list at 67 (67 + 1801 = 1868).
 */
#include "common/protocol/TVoicePlayRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TVoicePlayRec::Encode() const {
  TBodyWriter w(kSize);
  w.ShortString(0, 30, id);
  w.Byte(31, playPriority);
  w.Byte(32, playType);
  w.Byte(33, isBreak);
  w.Byte(34, volume);
  w.Byte(35, backgroundVolume);
  w.ShortString(36, 30, bindId);
  // playInfo is a fixed character field rather than a length-prefixed ShortString.
  w.Chars(67, 1801, playInfo);
  return w.Take();
}

bool TVoicePlayRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  id = r.ShortString(0, 30);
  playPriority = r.Byte(31);
  playType = r.Byte(32);
  isBreak = r.Byte(33);
  volume = r.Byte(34);
  backgroundVolume = r.Byte(35);
  bindId = r.ShortString(36, 30);
  playInfo = r.Chars(67, 1801);
  return true;
}

}  // namespace quorvan::common
