/*
 * Packs the two flag bytes of TAutoMusicRec at offsets 0 and 1 and reads them back. Decode rejects
 * a body of any length but 2 before reading.
 */
#include "common/protocol/TAutoMusicRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TAutoMusicRec::Encode() const {
  TBodyWriter w(kSize);
  w.Byte(0, autoMusic);
  w.Byte(1, flag);
  return w.Take();
}

bool TAutoMusicRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  autoMusic = r.Byte(0);
  flag = r.Byte(1);
  return true;
}

}  // namespace quorvan::common
