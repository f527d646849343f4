/*
 * Maps a voice download request to its 123-byte body: a kind byte at 0, a ShortString[20] at 1 (1
 * + 21 = 22), then a ShortString[100] at 22 (22 + 101 = 123).
 */
#include "common/protocol/TVoiceDownloadRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TVoiceDownloadRec::Encode() const {
  TBodyWriter w(kSize);
  w.Byte(0, kind);
  w.ShortString(1, 20, name);
  w.ShortString(22, 100, url);
  return w.Take();
}

bool TVoiceDownloadRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  // The kind byte is stored as read; other values pass through unchecked.
  kind = r.Byte(0);
  name = r.ShortString(1, 20);
  url = r.ShortString(22, 100);
  return true;
}

}  // namespace quorvan::common
