/*
 * Lays out a broadcast row as a 4-byte id followed by five ShortStrings, each starting right after
 * the previous one at offset plus n + 1. The offsets run 4 + 101 = 105, 105 + 101 = 206, 206 + 51
 * = 257, 257 + 101 = 358, and 358 + 51 = 409, the record size.
 */
#include "common/protocol/TBroadcastRowRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TBroadcastRowRec::Encode() const {
  TBodyWriter w(kSize);
  w.Int32(0, broadcastThemeId);
  w.ShortString(4, 100, name);
  w.ShortString(105, 100, voiceFile);
  w.ShortString(206, 50, voiceName);
  w.ShortString(257, 100, bgMusicId);
  w.ShortString(358, 50, bgMusicName);
  return w.Take();
}

bool TBroadcastRowRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  broadcastThemeId = r.Int32(0);
  name = r.ShortString(4, 100);
  voiceFile = r.ShortString(105, 100);
  voiceName = r.ShortString(206, 50);
  bgMusicId = r.ShortString(257, 100);
  bgMusicName = r.ShortString(358, 50);
  return true;
}

}  // namespace quorvan::common
