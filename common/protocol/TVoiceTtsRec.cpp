/*
 * Maps a text-to-speech job to its 1032-byte body: a ShortString[30] id spans 0 to 30, so the
 * char[1001] text starts at 31 (31 + 1001 = 1032).
 */
#include "common/protocol/TVoiceTtsRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TVoiceTtsRec::Encode() const {
  TBodyWriter w(kSize);
  w.ShortString(0, 30, id);
  w.Chars(31, 1001, text);
  return w.Take();
}

bool TVoiceTtsRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  id = r.ShortString(0, 30);
  text = r.Chars(31, 1001);
  return true;
}

}  // namespace quorvan::common
