/*
 * Writes and reads the 292-byte answer piece; the tag goes through ShortString like other texts,
 * while the piece uses the Gbk variants so its bytes stay raw until joined.
 */
#include "common/protocol/TPubwinChunkRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TPubwinChunkRec::Encode() const {
  TBodyWriter w(kSize);
  w.ShortString(0, 30, tag);
  w.Int32(31, pieceNumber);
  w.Byte(35, flag);
  // The tag covers 0 to 30, pieceNumber covers 31 to 34 and the flag is byte 35, so the 256-byte
  // piece field starts at 36 and ends at 292.
  w.ShortStringGbk(36, 255, pieceGbk);
  return w.Take();
}

bool TPubwinChunkRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  tag = r.ShortString(0, 30);
  pieceNumber = r.Int32(31);
  flag = r.Byte(35);
  pieceGbk = r.ShortStringGbk(36, 255);
  return true;
}

}  // namespace quorvan::common
