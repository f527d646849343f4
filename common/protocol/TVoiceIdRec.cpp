/*
 * Maps a voice job ID record to its 32-byte body: a ShortString[30] spans bytes 0 to 30, so the
 * kind byte sits at 31 and 31 + 1 = 32.
 */
#include "common/protocol/TVoiceIdRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TVoiceIdRec::Encode() const {
  TBodyWriter w(kSize);
  w.ShortString(0, 30, id);
  w.Byte(31, kind);
  return w.Take();
}

bool TVoiceIdRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  id = r.ShortString(0, 30);
  kind = r.Byte(31);
  return true;
}

}  // namespace quorvan::common
