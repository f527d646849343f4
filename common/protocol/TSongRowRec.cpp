/*
 * Maps one queued song request to its fixed 184-byte body and back, with Encode and Decode using
 * the same offsets.
 */
#include "common/protocol/TSongRowRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TSongRowRec::Encode() const {
  TBodyWriter w(kSize);
  // Each ShortString[N] takes N + 1 bytes, so the offsets run 0 + 31 = 31, + 4 = 35, + 21 = 56, +
  // 21 = 77, + 51 = 128, + 21 = 149, + 4 = 153, and 153 + 31 = 184 = kSize.
  w.ShortString(0, 30, requestId);
  w.Int32(31, createTime);
  w.ShortString(35, 20, computerName);
  w.ShortString(56, 20, seatAddress);
  w.ShortString(77, 50, songName);
  w.ShortString(128, 20, singer);
  w.Int32(149, songSeconds);
  w.ShortString(153, 30, previousId);
  return w.Take();
}

bool TSongRowRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  requestId = r.ShortString(0, 30);
  createTime = r.Int32(31);
  computerName = r.ShortString(35, 20);
  seatAddress = r.ShortString(56, 20);
  songName = r.ShortString(77, 50);
  singer = r.ShortString(128, 20);
  songSeconds = r.Int32(149);
  previousId = r.ShortString(153, 30);
  return true;
}

}  // namespace quorvan::common
