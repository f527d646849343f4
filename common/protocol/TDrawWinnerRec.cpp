/*
 * Three Int32 fields take offsets 0 to 11. The ShortStrings then follow one another: prizeName
 * spans 12 to 62, seatName starts at 63 + 31 = 94, and cardNumber ends at 124. This puts
 * levelComplete at 125, ending at byte 128.
 */
#include "common/protocol/TDrawWinnerRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TDrawWinnerRec::Encode() const {
  TBodyWriter w(kSize);
  w.Int32(0, taskId);
  w.Int32(4, drawTime);
  w.Int32(8, prizeLevel);
  w.ShortString(12, 50, prizeName);
  w.ShortString(63, 30, seatName);
  w.ShortString(94, 30, cardNumber);
  w.Int32(125, levelComplete);
  return w.Take();
}

bool TDrawWinnerRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  taskId = r.Int32(0);
  drawTime = r.Int32(4);
  prizeLevel = r.Int32(8);
  prizeName = r.ShortString(12, 50);
  seatName = r.ShortString(63, 30);
  cardNumber = r.ShortString(94, 30);
  levelComplete = r.Int32(125);
  return true;
}

}  // namespace quorvan::common
