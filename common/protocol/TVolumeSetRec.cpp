/*
 * Maps the four volumes to a 4-byte body, one byte each at offsets 0 to 3.
 */
#include "common/protocol/TVolumeSetRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TVolumeSetRec::Encode() const {
  TBodyWriter w(kSize);
  // Values are written as given: this code does not clamp them to 0..100.
  w.Byte(0, callVolume);
  w.Byte(1, broadcastVolume);
  w.Byte(2, backgroundVolume);
  w.Byte(3, musicVolume);
  return w.Take();
}

bool TVolumeSetRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  callVolume = r.Byte(0);
  broadcastVolume = r.Byte(1);
  backgroundVolume = r.Byte(2);
  musicVolume = r.Byte(3);
  return true;
}

}  // namespace quorvan::common
