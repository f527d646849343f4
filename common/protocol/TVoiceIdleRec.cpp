/*
 * Maps the voice program's idle report to an 8-byte body of two 4-byte integers at offsets 0 and
 * 4.
 */
#include "common/protocol/TVoiceIdleRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TVoiceIdleRec::Encode() const {
  TBodyWriter w(kSize);
  w.Int32(0, idleSeconds);
  w.Int32(4, reserved);
  return w.Take();
}

bool TVoiceIdleRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  idleSeconds = r.Int32(0);
  // The reserved field is decoded and re-encoded as it came, so a round trip keeps its value.
  reserved = r.Int32(4);
  return true;
}

}  // namespace quorvan::common
