/*
 * Maps an update notice to its fixed 117-byte body and back, with Encode and Decode using the same
 * offsets.
 */
#include "common/protocol/TUpdateNoticeRec.h"

#include "common/protocol/TBodyReader.h"
#include "common/protocol/TBodyWriter.h"

namespace quorvan::common {

std::string TUpdateNoticeRec::Encode() const {
  TBodyWriter w(kSize);
  // A ShortString[N] takes N + 1 bytes: 0 + 31 = 31 for the port, 31 + 4 = 35, 35 + 51 = 86, and
  // 86 + 31 = 117 = kSize.
  w.ShortString(0, 30, version);
  w.Int32(31, httpPort);
  w.ShortString(35, 50, urlPath);
  w.ShortString(86, 30, fileName);
  return w.Take();
}

bool TUpdateNoticeRec::Decode(std::string_view body) {
  if (body.size() != kSize) return false;
  const TBodyReader r(body);
  version = r.ShortString(0, 30);
  httpPort = r.Int32(31);
  urlPath = r.ShortString(35, 50);
  fileName = r.ShortString(86, 30);
  return true;
}

}  // namespace quorvan::common
